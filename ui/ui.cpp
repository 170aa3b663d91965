// The portable half of the window layer: control state, the application
// object and the error convention.
#include "ui/ui.h"

#include <cstdlib>

#include "os/error.h"

namespace ui {

Control::Control(Window& owner, const ControlDef& def)
    : owner_(owner),
      def_(def),
      text_(os::Utf8(std::string(def.text))),
      enabled_(def.enabled),
      visible_(def.visible),
      item_index_(def.item_index) {}

void Control::Changed() { owner_.app().backend().Update(*this); }

void Control::SetText(os::Text text) {
  text_ = std::move(text);
  Changed();
}

void Control::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Changed();
}

void Control::SetChecked(bool checked) {
  checked_ = checked;
  Changed();
}

void Control::SetVisible(bool visible) {
  visible_ = visible;
  Changed();
}

void Control::SetProgress(os::Text text, std::optional<double> fraction) {
  text_ = std::move(text);
  progress_ = fraction;
  Changed();
}

os::Status Control::LoadPicture(const std::string& path) {
  const os::Result<os::Picture> picture = os::DecodePictureFile(path);
  if (!picture) return picture.error();
  owner_.app().backend().ShowPicture(*this, *picture);
  return {};
}

os::Status Control::LoadPictureData(std::string_view bytes) {
  const os::Result<os::Picture> picture = os::DecodePicture(bytes);
  if (!picture) return picture.error();
  owner_.app().backend().ShowPicture(*this, *picture);
  return {};
}

void Control::Navigate(const std::string& path) { owner_.app().backend().Navigate(*this, path); }

void Control::FollowLink(const std::string& uri) {
  if (!OnLink) return;
  owner_.app().Dispatch([this, uri] { return OnLink(uri); });
}

void Control::Click() {
  // A disabled control takes no clicks, whatever the toolkit let through.
  if (!enabled_ || !OnClick) return;
  owner_.app().Dispatch(OnClick);
}

Window::Window(Application& app, const WindowDef& def) : app_(app), def_(def) {
  controls_.reserve(def.controls.size());
  for (const ControlDef& c : def.controls) controls_.push_back(std::make_unique<Control>(*this, c));
}

Control& Window::operator[](std::string_view name) const {
  for (const auto& c : controls_) {
    if (c->def().name == name) return *c;
  }
  // A form without the control the code names is the program's own fault,
  // met by every test that makes the window: said, and the program ends.
  app_.ShowError(
      os::Error(os::Utf8("no control " + std::string(name) + " on " + std::string(def_.name))));
  std::abort();
}

void Window::Show() {
  visible_ = true;
  app_.backend().ShowWindow(*this, true);
  if (OnShow) app_.Dispatch(OnShow);
}

void Window::Hide() {
  visible_ = false;
  app_.backend().ShowWindow(*this, false);
}

void Window::RequestClose() {
  if (OnCloseRequest) app_.Dispatch(OnCloseRequest);
}

Application::Application(Backend& backend) : backend_(backend) {}
Application::~Application() = default;

void Application::SetTitle(std::string title) {
  title_ = std::move(title);
  backend_.SetTitle(title_);
}

Window& Application::CreateForm(const WindowDef& def) {
  windows_.push_back(std::make_unique<Window>(*this, def));
  Window& window = *windows_.back();
  backend_.CreateWindow(window);
  return window;
}

void Application::Run() {
  if (Window* main = main_window()) backend_.Run(*main);
}

os::Text ErrorBoxText(os::Text message) {
  if (!message.bytes.empty() && static_cast<unsigned char>(message.bytes.back()) > '.') {
    message.bytes += '.';
  }
  return message;
}

void Application::ShowError(const os::Error& error) {
  MessageBox(nullptr, ErrorBoxText(error.message()), os::Utf8(title_), Buttons::Ok, Icon::Error);
}

void Application::Dispatch(const Handler& handler) {
  if (const os::Status status = handler(); !status) ShowError(status.error());
}

Answer Application::MessageBox(Window* owner, const os::Text& text, const os::Text& caption,
                               Buttons buttons, Icon icon) {
  return backend_.MessageBox(owner, text, caption, buttons, icon);
}

std::string Application::SelectFolder(Window* owner, const FolderRequest& request) {
  return backend_.SelectFolder(owner, request);
}

void Application::Post(Handler handler) {
  backend_.Post([this, handler = std::move(handler)] { Dispatch(handler); });
}

int Application::StartTimer(int ms, std::function<void()> tick) {
  return backend_.StartTimer(ms, std::move(tick));
}

void Application::StopTimer(int id) { backend_.StopTimer(id); }

void Application::RequestEnd(std::function<void()> end) {
  if (!OnEndRequest) {
    end();
    return;
  }
  OnEndRequest(std::move(end));
}

void Application::Terminate(int code) {
  backend_.Terminate(code);
  std::abort();  // a backend's Terminate does not return
}

}  // namespace ui
