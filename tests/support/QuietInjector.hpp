// An injector that posts nothing and answers every question with a resting value; tests derive from it
// and record the few calls they look at.
#pragma once

#include "Quillcast_Mac/Input/EventInjector.hpp"

namespace quillcast::testing {

class QuietInjector : public EventInjector {
  public:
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
    void enterProximity() override {}
    void exitProximity() override {}
    void endStroke() override {}
    void endStrokeMapped(const Remap&) override {}
    bool canPost() const override { return true; }
    void click() override {}
    void scroll(std::int32_t) override {}
};

}  // namespace quillcast::testing
