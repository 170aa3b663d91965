// The registry file's keys, read from any bytes: reading ends, every key
// is a normal name in UTF-8 that the record's reader takes back as it was
// written, and the keys a record may name are exactly those at least two
// parts below a hive.
//
// Input: the registry file's bytes.
#include <string>

#include "fuzz.h"
#include "installer/Record.h"
#include "installer/RegistryFile.h"
#include "os/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const installer::RegistryFileKeys keys = installer::ReadRegistryFileKeys(bytes);
  const std::string head = std::string(installer::kRecordHeader) + "\nproduct\tp\norder\t1\n";
  for (const std::vector<std::string>* list : {&keys.written, &keys.deleted}) {
    for (const std::string& key : *list) {
      FUZZ_CHECK(installer::NormalKeyName(key) == key);
      FUZZ_CHECK(os::IsUtf8(key));
      FUZZ_CHECK(installer::NamedOrParent(key, keys));
      installer::RecordLine line =
          installer::RecordLine::Of(installer::RecordLine::Kind::kRegistry, key);
      line.kept = "-";
      const auto record =
          installer::ParseRecord(head + installer::FormatLine(line) + "\n", "r", false);
      FUZZ_CHECK(record.ok() == installer::KeepableKey(key));
      if (record.ok()) FUZZ_CHECK(record->lines.back().path == key);
      bool control = false;
      for (const char c : key)
        control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      FUZZ_CHECK(installer::KeepableKey(key) ==
                 (installer::KeyDepth(key) >= installer::kLeastKeptDepth && !control));
    }
  }
  return 0;
}
