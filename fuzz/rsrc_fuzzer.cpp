// Any bytes given to the resource file reader: it either refuses them or yields resources
// that write out and read back the same, and string lists read by any index stay in bounds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/rsrc/ResourceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = plat::ResourceFile::Parse(std::span(data, size));
  if (!file) return 0;
  for (const plat::Resource& res : file->resources())
    if (res.type == plat::kStringListType)
      for (int16_t index : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2), int16_t(255), int16_t(32767)})
        (void)plat::IndString(res.data, index);
  const auto bytes = file->Serialize();
  if (!bytes) return 0;  // too large for the format
  const auto back = plat::ResourceFile::Parse(*bytes);
  if (!back || back->resources().size() != file->resources().size()) std::abort();
  for (const plat::Resource& res : file->resources()) {
    const plat::Resource* other = back->Get1Resource(res.type, res.id);
    if (!other || other->data != res.data || other->name != res.name || other->attributes != res.attributes)
      std::abort();
  }
  return 0;
}
