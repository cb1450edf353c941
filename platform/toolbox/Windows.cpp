// The application object, nib windows, ports, modal loops and pictures of windows.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QUiLoader>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/alert/Alert.h"
#include "platform/toolbox/ToolboxPrivate.h"

namespace plat {
namespace {

// Names that stay inside their folder.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A modal window's close box and Escape key cancel, as its Cancel button would.
class WindowFilter : public QObject {
 public:
  explicit WindowFilter(WindowRef window) : window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_->widget.get()) return false;
    const bool escape = event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (event->type() != QEvent::Close && !escape) return false;
    event->ignore();
    HICommand cancel;
    cancel.commandID = kHICommandCancel;
    SendWindowCommand(window_, cancel);
    return true;
  }

 private:
  WindowRef window_;
};

std::vector<WindowRef>& AllWindows() {
  static std::vector<WindowRef> windows;
  return windows;
}

void ErasePort(GWorldPtr port) {
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(port, nullptr);
  const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  RGBBackColor(&white);
  EraseRect(&port->portRect);
  SetGWorld(savedPort, savedDevice);
}

bool IsHeadlessPlatform(const QString& platform) { return platform == "offscreen" || platform == "minimal"; }

// Without a window on screen Qt's own remarks (no runtime folder, fonts, input methods) are about
// nothing the user sees or can act on, and would only clutter a render's output.
std::atomic<bool> gQtQuiet{false};
QtMessageHandler gQtDefaultHandler = nullptr;

void ToolboxMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (gQtQuiet.load() && type != QtFatalMsg) return;
  if (gQtDefaultHandler) gQtDefaultHandler(type, context, message);
}

// The windows use only Qt's own widgets. A loader made with the library paths in place loads
// every designer plugin installed, and one of them brings in Qt Quick, QML and the network stack.
std::unique_ptr<QUiLoader> NewUiLoader() {
  const QStringList paths = QCoreApplication::libraryPaths();
  QCoreApplication::setLibraryPaths({});
  auto loader = std::make_unique<QUiLoader>();
  QCoreApplication::setLibraryPaths(paths);
  return loader;
}

}  // namespace

OpaqueWindowPtr::~OpaqueWindowPtr() {
  widget.reset();  // before the controls, whose widgets go with it
  controls.clear();
  DisposeGWorld(port);
}

void EnsureToolboxApplication() {
  if (QCoreApplication::instance()) return;
  // The application object lives as long as the process, as the host's would.
  static int argc = 1;
  static char name[] = "vorlent";
  static char* argv[] = {name, nullptr};
  gQtQuiet = IsHeadlessPlatform(QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")));
  gQtDefaultHandler = qInstallMessageHandler(&ToolboxMessages);
  new QApplication(argc, argv);
  // Qt takes the whole locale from the environment; numbers the program prints and saves keep
  // the C form (a point, never a comma), whatever the user's language.
  std::setlocale(LC_NUMERIC, "C");
  gQtQuiet = IsHeadlessPlatform(QGuiApplication::platformName());
}

bool ToolboxIsHeadless() {
  EnsureToolboxApplication();
  return IsHeadlessPlatform(QGuiApplication::platformName());
}

OSStatus CreateNibReferenceWithCFBundle(const Bundle* bundle, std::string_view nibName, IBNibRef* outNib) {
  if (outNib) *outNib = nullptr;
  if (!bundle || !outNib) return paramErr;
  if (!IsPlainName(nibName)) return fnfErr;
  const auto folder = bundle->ResourcesPath() / (std::string(nibName) + ".nib");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fnfErr;
  *outNib = new OpaqueNibRef{folder};
  return noErr;
}

void DisposeNibReference(IBNibRef nib) { delete nib; }

OSStatus CreateWindowFromNib(IBNibRef nib, std::string_view windowName, WindowRef* outWindow) {
  if (outWindow) *outWindow = nullptr;
  if (!nib || !outWindow) return paramErr;
  if (!IsPlainName(windowName)) return kNibWindowNotFoundErr;
  const auto file = nib->folder / (std::string(windowName) + ".ui");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return kNibWindowNotFoundErr;

  EnsureToolboxApplication();
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) return kNibWindowUnreadableErr;
  const auto loader = NewUiLoader();
  loader->setWorkingDirectory(QDir(QString::fromStdString(nib->folder.string())));
  std::unique_ptr<QWidget> widget(loader->load(&in));
  if (!widget) {
    std::fprintf(stderr, "toolbox: %s: %s\n", file.c_str(), loader->errorString().toLocal8Bit().constData());
    return kNibWindowUnreadableErr;
  }

  auto window = std::make_unique<OpaqueWindowPtr>();
  window->name = windowName;
  widget->setWindowFlag(Qt::Window);
  if (widget->layout()) widget->layout()->activate();
  widget->setFixedSize(widget->size());  // the port has the window's size for its whole life
  if (widget->width() > INT16_MAX || widget->height() > INT16_MAX) return kNibWindowUnreadableErr;
  const Rect bounds{0, 0, int16_t(widget->height()), int16_t(widget->width())};
  if (NewGWorld(&window->port, 32, &bounds, nullptr, nullptr, 0) != noErr) return memFullErr;
  ErasePort(window->port);
  window->widget = std::move(widget);
  window->filter = std::make_unique<WindowFilter>(window.get());
  window->widget->installEventFilter(window->filter.get());

  for (QWidget* child : window->widget->findChildren<QWidget*>()) {
    if (auto control = MakeControl(window.get(), child)) window->controls.push_back(std::move(control));
  }
  for (auto& control : window->controls) ConnectControl(*control);
  *outWindow = window.release();
  AllWindows().push_back(*outWindow);
  for (auto& control : (*outWindow)->controls)
    if (control->kind == ControlKind::Custom) SendOwningWindowChanged(control.get());
  return noErr;
}

void DisposeWindow(WindowRef window) {
  if (!window) return;
  std::erase(AllWindows(), window);
  if (window->inModalLoop) {
    // Its loop still runs below the caller; the loop disposes of it when it returns.
    window->disposeRequested = true;
    window->widget->hide();
    QuitAppModalLoopForWindow(window);
    return;
  }
  delete window;
}

void ShowWindow(WindowRef window) {
  if (!window) return;
  if (!window->drawnOnce) {
    // The port holds what the custom controls drew; they draw it before the window first shows.
    window->drawnOnce = true;
    for (auto& control : window->controls)
      if (control->kind == ControlKind::Custom) Draw1Control(control.get());
  }
  window->widget->show();
}

void HideWindow(WindowRef window) {
  if (window) window->widget->hide();
}

bool IsWindowVisible(WindowRef window) { return window && window->widget->isVisible(); }

void BringToFront(WindowRef window) {
  // Headless, there is nothing to be in front of (and the offscreen platform complains).
  if (window && !ToolboxIsHeadless()) window->widget->raise();
}

void SelectWindow(WindowRef window) {
  if (!window) return;
  window->widget->raise();
  window->widget->activateWindow();
}

CGrafPtr GetWindowPort(WindowRef window) { return window ? window->port : nullptr; }

WindowRef GetWindowFromPort(CGrafPtr port) {
  for (WindowRef window : AllWindows())
    if (port && window->port == port) return window;
  return nullptr;
}

void SetPortWindowPort(WindowRef window) {
  if (window) SetGWorld(window->port, nullptr);
}

Rect* GetWindowPortBounds(WindowRef window, Rect* out) {
  if (!out) return nullptr;
  *out = window ? window->port->portRect : Rect{};
  return out;
}

void PaintFromPort(const OpaqueWindowPtr& window, QWidget& widget, const QRect& windowRect) {
  const PixMap& pm = window.port->pixMap;
  const QRect area = windowRect.intersected(QRect(0, 0, pm.bounds.right, pm.bounds.bottom));
  if (area.isEmpty()) return;
  // The port's memory order is alpha, red, green, blue; Qt's 32-bit formats are host-endian words.
  QImage image(area.size(), QImage::Format_RGB32);
  for (int y = 0; y < area.height(); ++y) {
    const uint8_t* src = pm.baseAddr + std::ptrdiff_t(area.top() + y) * pm.rowBytes + area.left() * 4;
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < area.width(); ++x, src += 4) dst[x] = qRgb(src[1], src[2], src[3]);
  }
  QPainter painter(&widget);
  painter.drawImage(area.topLeft() - windowRect.topLeft(), image);
}

bool RenderWindowToPNG(WindowRef window, const std::filesystem::path& file) {
  if (!window) return false;
  return window->widget->grab().save(QString::fromStdString(file.string()), "PNG");
}

OSStatus RunAppModalLoopForWindow(WindowRef window) {
  if (!window) return paramErr;
  if (window->inModalLoop) return errWindowNotModal;
  if (!window->widget->isModal()) {
    const bool visible = window->widget->isVisible();
    window->widget->hide();
    window->widget->setWindowModality(Qt::ApplicationModal);
    if (visible) window->widget->show();
  }
  window->inModalLoop = true;
  window->quitRequested = false;
  const bool headless = ToolboxIsHeadless();
  while (!window->quitRequested) {
    QCoreApplication::processEvents();
    if (window->quitRequested) break;
    if (auto action = automation::TakeUserAction()) {
      automation::Perform(window, *action);
      continue;
    }
    if (headless) {
      const std::string origin = automation::Pending() ? automation::NextOrigin() : automation::LastOrigin();
      std::fprintf(stderr,
                   "%s: the window \"%s\" waits in its modal loop for a user action, but no user can act "
                   "here and %s; queue the actions that end the loop\n",
                   origin.empty() ? "toolbox" : origin.c_str(), window->name.c_str(),
                   automation::Pending() ? "the next scripted item answers a chooser or alert that did not open"
                                         : "the scripted actions have run out");
      ExitToShell(3);
    }
    QEventLoop wait;
    window->waiting = &wait;
    wait.exec();
    window->waiting = nullptr;
  }
  window->inModalLoop = false;
  window->quitRequested = false;
  if (window->disposeRequested) delete window;
  return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef window) {
  if (!window) return paramErr;
  if (!window->inModalLoop) return errWindowNotModal;
  window->quitRequested = true;
  if (window->waiting) window->waiting->quit();
  return noErr;
}

}  // namespace plat
