// A test's fake port in the serial library's operation table: Install puts
// the operations the test fakes into PortOperations, Restore (or the end of
// the installer's scope) puts the table back as it was before the first
// Install or Keep, so that no fake outlives its test.
#pragma once

#include <utility>

#include "serial/port.h"

namespace test_support {

class FakePortInstaller {
 public:
  FakePortInstaller() = default;
  ~FakePortInstaller() { Restore(); }
  FakePortInstaller(const FakePortInstaller&) = delete;
  FakePortInstaller& operator=(const FakePortInstaller&) = delete;

  // Keeps the table as it is now for Restore; a fixture that sets its fakes
  // itself (or lets the code under test install the real driver) calls it
  // first. Only the first Keep or Install of a test keeps the table.
  void Keep() {
    if (kept_) return;
    saved_ = PortOperations;
    kept_ = true;
  }

  // setFakes(PortOperations) sets the operations the test fakes; the rest
  // stay as they are.
  template <typename SetFakes>
  void Install(SetFakes&& setFakes) {
    Keep();
    std::forward<SetFakes>(setFakes)(PortOperations);
  }

  void Restore() {
    if (!kept_) return;
    PortOperations = saved_;
    kept_ = false;
  }

 private:
  PortOperationTable saved_{};
  bool kept_ = false;
};

}  // namespace test_support
