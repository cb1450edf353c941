// Events, their parameters and handler chains; command delivery; custom control classes.
#include <algorithm>
#include <cstring>

#include "platform/toolbox/ToolboxPrivate.h"

namespace plat {
namespace {

// Keeps the installed event handlers and delivers events along chains of them. The installers wrap
// a proc and its event types in a shared record and append it to a window's list or to the
// application-wide one. SendWindowCommand copies both lists, newest first, into one chain, and
// CallNextEventHandler walks it until a handler returns something other than eventNotHandledErr.
// Custom control classes sit in a separate registry by identifier, and ClassHandlers gives out a
// class's handler as a chain of one.
HandlerList& ApplicationHandlers() {
  static HandlerList handlers;
  return handlers;
}

std::shared_ptr<OpaqueEventHandlerRef> MakeHandler(EventHandlerUPP proc, uint32_t numTypes, const EventTypeSpec* types,
                                                   void* userData, WindowRef window) {
  auto handler = std::make_shared<OpaqueEventHandlerRef>();
  handler->proc = proc;
  // The types are copied, so the caller's array need not outlive the call. With numTypes 0 the
  // range is empty even for a null pointer, and the handler then wants no event.
  handler->types.assign(types, types + numTypes);
  handler->userData = userData;
  handler->window = window;
  return handler;
}

// Latest installed first, as handlers installed later refine the ones before them.
HandlerList Chain(const HandlerList& installed) { return {installed.rbegin(), installed.rend()}; }

}  // namespace

// The removed flag is tested at each call, so a handler taken out during a delivery is skipped
// even though the running chain still holds it.
bool OpaqueEventHandlerRef::Wants(const OpaqueEventRef& event) const {
  return !removed && std::any_of(types.begin(), types.end(), [&](const EventTypeSpec& t) {
    return t.eventClass == event.eventClass && t.eventKind == event.eventKind;
  });
}

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
void DisposeEventHandlerUPP(EventHandlerUPP) {}

EventRef CreateEvent(uint32_t eventClass, uint32_t eventKind) {
  auto* event = new OpaqueEventRef;
  event->eventClass = eventClass;
  event->eventKind = eventKind;
  return event;
}

void ReleaseEvent(EventRef event) { delete event; }

uint32_t GetEventClass(EventRef event) { return event ? event->eventClass : 0; }
uint32_t GetEventKind(EventRef event) { return event ? event->eventKind : 0; }

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, std::size_t bufferSize, std::size_t* outActualSize,
                           void* outData) {
  if (!event) return paramErr;
  const auto it = event->params.find(name);
  if (it == event->params.end() || it->second.type != desiredType) return eventParameterNotFoundErr;
  const auto& bytes = it->second.bytes;
  if (outActualType) *outActualType = it->second.type;
  // The stored size is reported even when the copy is cut: with 8 stored bytes and a bufferSize of
  // 4, 4 bytes are copied and 8 reported. A null outData only asks for type and size.
  if (outActualSize) *outActualSize = bytes.size();
  if (outData) std::memcpy(outData, bytes.data(), std::min(bufferSize, bytes.size()));
  return noErr;
}

OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, std::size_t size,
                           const void* data) {
  if (!event || (size && !data)) return paramErr;
  const auto* p = static_cast<const uint8_t*>(data);
  // A parameter already set under this name is replaced, its type included. Size 0 stores an empty
  // parameter.
  event->params[name] = {type, std::vector<uint8_t>(p, p + size)};
  return noErr;
}

OSStatus DispatchEvent(HandlerList chain, EventRef event, std::function<OSStatus(EventRef)> standard) {
  // The call record lives in this stack frame, so the reference handed to handlers is valid only
  // until the delivery returns.
  OpaqueEventHandlerCallRef call{std::move(chain), 0, std::move(standard), false};
  return CallNextEventHandler(&call, event);
}

OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event) {
  if (!call || !event) return paramErr;
  while (call->next < call->chain.size()) {
    // The position moves on before the proc runs, so a nested call through the same reference
    // resumes after the calling handler. In a chain of A and B, A runs with next at 1; if A calls
    // on, B runs with next at 2, and should A then return eventNotHandledErr, the loop ends
    // without running B twice.
    const auto handler = call->chain[call->next++];
    if (!handler->Wants(*event)) continue;
    const OSStatus result = handler->proc(call, event, handler->userData);
    if (result != eventNotHandledErr) return result;
  }
  if (call->standardDone || !call->standard) return eventNotHandledErr;
  // Set before the call, so the standard handling runs at most once in a delivery, even when a
  // handler calls on and then declines the event itself.
  call->standardDone = true;
  return call->standard(event);
}

OSStatus InstallWindowEventHandler(WindowRef window, EventHandlerUPP handler, uint32_t numTypes,
                                   const EventTypeSpec* types, void* userData, EventHandlerRef* outRef) {
  if (!window || !handler || (numTypes && !types)) return paramErr;
  window->handlers.push_back(MakeHandler(handler, numTypes, types, userData, window));
  // The list owns the handler; the caller gets a plain pointer that does not keep it alive.
  if (outRef) *outRef = window->handlers.back().get();
  return noErr;
}

OSStatus InstallApplicationEventHandler(EventHandlerUPP handler, uint32_t numTypes, const EventTypeSpec* types,
                                        void* userData, EventHandlerRef* outRef) {
  if (!handler || (numTypes && !types)) return paramErr;
  // The null window marks an application handler, and RemoveEventHandler picks the list by it.
  ApplicationHandlers().push_back(MakeHandler(handler, numTypes, types, userData, nullptr));
  if (outRef) *outRef = ApplicationHandlers().back().get();
  return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler) {
  if (!handler) return paramErr;
  // The handler is read here before it is looked up, so the reference must still name a live one.
  HandlerList& list = handler->window ? handler->window->handlers : ApplicationHandlers();
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& h) { return h.get() == handler; });
  if (it == list.end()) return paramErr;
  (*it)->removed = true;  // a delivery in progress may still hold it
  list.erase(it);
  return noErr;
}

OSStatus SendWindowCommand(WindowRef window, const HICommand& command) {
  OpaqueEventRef event;
  event.eventClass = kEventClassCommand;
  event.eventKind = kEventCommandProcess;
  SetEventParameter(&event, kParamCommand, command);
  automation::RecordCommand(command.commandID);
  // The chain is a copy, so handlers may be installed or removed while it runs; one installed
  // meanwhile does not get this command. Without a window, only the application's handlers are
  // asked.
  HandlerList chain = window ? Chain(window->handlers) : HandlerList{};
  const HandlerList app = Chain(ApplicationHandlers());
  chain.insert(chain.end(), app.begin(), app.end());
  // Nothing further happens to a command that no one took.
  return DispatchEvent(std::move(chain), &event, [](EventRef) { return eventNotHandledErr; });
}

// --- Custom control classes ----------------------------------------------------------------

struct OpaqueToolboxObjectClassRef {
  std::string classID;
  std::shared_ptr<OpaqueEventHandlerRef> handler;
};

namespace {

// The transparent comparison lets ClassHandlers look up a string_view without building a string.
std::map<std::string, std::unique_ptr<OpaqueToolboxObjectClassRef>, std::less<>>& Classes() {
  static std::map<std::string, std::unique_ptr<OpaqueToolboxObjectClassRef>, std::less<>> classes;
  return classes;
}

}  // namespace

OSStatus RegisterToolboxObjectClass(std::string_view classID, ToolboxObjectClassRef, uint32_t numEvents,
                                    const EventTypeSpec* events, EventHandlerUPP handler, void* userData,
                                    ToolboxObjectClassRef* outClassRef) {
  if (outClassRef) *outClassRef = nullptr;
  if (classID.empty() || !handler || (numEvents && !events)) return paramErr;
  // A taken identifier leaves the registered entry untouched; a new one gets an empty slot that is
  // filled just below.
  auto [it, inserted] = Classes().try_emplace(std::string(classID));
  if (!inserted) return errBadClassID;
  it->second = std::make_unique<OpaqueToolboxObjectClassRef>();
  it->second->classID = it->first;
  it->second->handler = MakeHandler(handler, numEvents, events, userData, nullptr);
  if (outClassRef) *outClassRef = it->second.get();
  return noErr;
}

OSStatus UnregisterToolboxObjectClass(ToolboxObjectClassRef classRef) {
  if (!classRef) return paramErr;
  auto& classes = Classes();
  const auto it = classes.find(classRef->classID);
  // The pointer must match as well as the identifier, so only the object registered under that
  // name can remove the entry.
  if (it == classes.end() || it->second.get() != classRef) return errBadClassID;
  // Chains handed out earlier share this handler, and the flag stops them from calling it once the
  // class is gone.
  it->second->handler->removed = true;
  classes.erase(it);
  return noErr;
}

HandlerList ClassHandlers(std::string_view classID) {
  const auto it = Classes().find(classID);
  return it == Classes().end() ? HandlerList{} : HandlerList{it->second->handler};
}

}  // namespace plat
