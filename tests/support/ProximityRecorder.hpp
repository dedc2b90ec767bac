// An event injector for coordinator tests: it records proximity ("enter", "exit") and does nothing else.
#pragma once

#include <string>
#include <vector>

#include "tests/support/QuietInjector.hpp"

namespace quillcast::testing {

class ProximityRecorder final : public QuietInjector {
  public:
    std::vector<std::string> calls;
    void enterProximity() override { calls.push_back("enter"); }
    void exitProximity() override { calls.push_back("exit"); }
};

}  // namespace quillcast::testing
