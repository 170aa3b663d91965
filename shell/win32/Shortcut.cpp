// CreateShortcut on Windows: the shell's own link object writes the file.
#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include "os/error.h"
#include "os/files.h"
#include "os/text.h"
#include "shell/Shortcut.h"

namespace shell {

namespace {

// Releases a COM interface when the function leaves, also on an error.
template <typename T>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (p_ != nullptr) p_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

os::Error Failure(HRESULT hr) {
  return os::Error(os::Native(os::SystemReason(static_cast<int>(hr))));
}

}  // namespace

os::Status CreateShortcut(const std::string& target, const std::string& link_file,
                          const std::string& description, const std::string& arguments) {
  Held<IShellLinkA> link;
  HRESULT hr =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.out());
  if (FAILED(hr)) return Failure(hr);
  Held<IPersistFile> file;
  hr = link->QueryInterface(IID_IPersistFile, file.out());
  if (FAILED(hr)) return Failure(hr);

  // A shortcut is a convenience: what the object refuses is not reported.
  link->SetArguments(arguments.c_str());
  link->SetDescription(description.c_str());
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(os::FolderOf(target).c_str());
  // A link at the shortcut's name is replaced, never written through: it
  // may point at any file of the user's.
  const DWORD attributes = GetFileAttributesA(link_file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    DeleteFileA(link_file.c_str());
  }
  const std::u16string path = os::NativeToUtf16(link_file);
  file->Save(reinterpret_cast<LPCOLESTR>(path.c_str()), FALSE);
  return {};
}

}  // namespace shell
