// An event injector for coordinator tests: it records proximity ("enter", "exit") and does nothing else.
#pragma once

#include <string>
#include <vector>

#include "Quillcast_Mac/Input/EventInjector.hpp"

namespace quillcast::testing {

class ProximityRecorder final : public EventInjector {
  public:
    std::vector<std::string> calls;
    float gamma() const override { return 1; }
    void setGamma(float) override {}
    bool pencilActivationCompatibilityEnabled() const override { return false; }
    void setPencilActivationCompatibilityEnabled(bool) override {}
    bool isTabletStrokeActive() const override { return false; }
    PencilButtonAction squeezeAction() const override { return {}; }
    void setSqueezeAction(PencilButtonAction) override {}
    PencilButtonAction doubleTapAction() const override { return {}; }
    void setDoubleTapAction(PencilButtonAction) override {}
    void setPencilResolver(PencilResolver) override {}
    void inject(const PencilEvent&, platform::CGPoint) override {}
    void enterProximity() override { calls.push_back("enter"); }
    void exitProximity() override { calls.push_back("exit"); }
    void endStroke() override {}
    void endStrokeMapped(const Remap&) override {}
    bool canPost() const override { return true; }
    void click() override {}
    void scroll(std::int32_t) override {}
};

}  // namespace quillcast::testing
