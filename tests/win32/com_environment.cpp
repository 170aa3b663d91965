// COM for the unit tests' thread, as the program's entry initialises it
// (the system's picture component, which decodes the banner, needs it).
#include <gtest/gtest.h>
#include <objbase.h>

namespace {

class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { initialised_ = SUCCEEDED(CoInitialize(nullptr)); }
  void TearDown() override {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_ = false;
};

[[maybe_unused]] ::testing::Environment* const kCom =
    ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
