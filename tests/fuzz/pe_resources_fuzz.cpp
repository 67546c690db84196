// The packer's PE reader and resource writer on any bytes given as a stub:
// either a clean refusal (PackError), or a rebuilt program that reads back
// with every resource as it was changed. Any sanitizer report, any other
// exception, or a rebuilt file that does not read back is a fault.
#include <stdint.h>
#include <stdlib.h>

#include "packer/pack_error.h"
#include "packer/pe_resources.h"

using namespace sfxpack;

namespace {

bool SameEntry(const ResourceEntry &a, const ResourceEntry &b) {
  return a.type == b.type && a.name == b.name && a.language == b.language && a.data == b.data &&
         a.codePage == b.codePage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ResourceTable table;
  Bytes rebuilt;
  try {
    PeImage pe = PeImage::Parse(Bytes(data, data + size));
    table = pe.ReadResources();
    // As a package does: a new configuration record and a longer text.
    table.Replace(50, 1, 0, Bytes(49, 0x11));
    table.Replace(RT_STRING_ID, 1, 0x409, Bytes(600, 0x22));
    rebuilt = pe.WithResources(table);
  } catch (const PackError &) {
    return 0;  // refused with a message
  }
  // What was written must read back, whole.
  ResourceTable back;
  try {
    back = PeImage::Parse(rebuilt).ReadResources();
  } catch (const PackError &e) {
    fprintf(stderr, "the rebuilt program does not read back: %s\n", e.what());
    abort();
  }
  if (back.entries.size() != table.entries.size()) abort();
  for (const ResourceEntry &e : table.entries) {
    bool found = false;
    for (const ResourceEntry &b : back.entries) found = found || SameEntry(e, b);
    if (!found) abort();
  }
  return 0;
}
