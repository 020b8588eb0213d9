#pragma once

// ShelfAmountMapper: maps a level x and a tilt u onto the four dB levels
// [in1, in2, in3, in4] of a SharedFilterDesigner through a four-inlet pak
// whose every change sends the whole list:
//
//   on u:  in4 := (slope u) - highOffset;             pak sends
//          in2 := (slope u) * -1;                     pak sends
//          d   := -0.057 |u|
//          in1 := (y + d) - overallOffset;            pak sends
//   on x:  for -100 <= x <= 0:
//              K := (1 - ((0.01 x) * -1))^2, 0 when not finite
//              y := -999 when K <= 0, else 20 log10(max(K, 1e-10))
//          otherwise (not a number too): y := outsideSlope x
//          in1 := (y + d) - overallOffset;            pak sends
//
// in3 keeps its initial value. y and d start at 0 and persist. One [x, u]
// pair delivered u first runs the designer four times; the last run counts.
//
// The instances differ only in their constants (the table below), in whether
// x and u arrive through number boxes, and in whether the designer is the
// mapper's own child (named "p_obj-29") or a sibling the owner connects to
// `levels`. A value that is not a finite number is ignored at the input.

#include "patch/dsp/SharedFilterDesigner.h"
#include "patch/frame/SubpatcherFrame.h"
#include "patch/objects/ControlObjects.h"
#include "patch/objects/NumberBox.h"

#include <memory>

namespace DSPR {

struct ShelfAmountMapperConfig {
    double slope;         // of u, giving in4 and in2
    double highOffset;    // subtracted from slope u to give in4
    double overallOffset; // subtracted from y + d to give in1
    double outsideSlope;  // of x outside -100..0
    double initialLevels[4];
    // Paths of the x and u number boxes (format 6); null when x and u are
    // handed in directly.
    const char* xBoxPath;
    const char* uBoxPath;
    // The designer the mapper owns as its child; null when it is a sibling.
    const SharedFilterDesignerConfig* designer;
};

namespace ShelfAmountMappers {
// "early/matrice/p_obj-4": feeds its sibling "early/matrice/p_obj-29".
extern const ShelfAmountMapperConfig earlyMatrix;
// "FDN/p_obj-43": x and u through its boxes, with its own designer child.
extern const ShelfAmountMapperConfig fdnInput;
} // namespace ShelfAmountMappers

class ShelfAmountMapper : public SubpatcherFrame {
public:
    static constexpr double uFactor = -0.057;
    static constexpr double xScale = 0.01;
    static constexpr double rangeLow = -100;
    static constexpr double rangeHigh = 0;
    static constexpr double floor = 1e-10;
    static constexpr double silentLevel = -999;

    explicit ShelfAmountMapper(const ShelfAmountMapperConfig& config);

    // The value inputs (the boxes' outlets lead here when there are boxes).
    void setU(number u);
    void setX(number x);

    // The level term of an x (exposed for the tests of the mapping).
    double levelFor(number x) const noexcept;

    // Every list the pak sends; the owner connects a sibling designer here.
    ListOutlet& levels() noexcept { return pak_.out; }
    const list& currentLevels() const noexcept { return pak_.items(); }
    double levelTerm() const noexcept { return y_; }
    double spreadTerm() const noexcept { return d_; }
    // Null when the instance has none.
    SharedFilterDesigner* designer() const noexcept { return designer_; }
    NumberBox* xBox() const noexcept { return xBox_.get(); }
    NumberBox* uBox() const noexcept { return uBox_.get(); }

protected:
    void setInitialValues() override;
    void createChildren() override;
    void processBlock(const BlockIO& io, Index n) override;

private:
    ShelfAmountMapperConfig config_;
    objects::Pak pak_;
    std::unique_ptr<NumberBox> xBox_;
    std::unique_ptr<NumberBox> uBox_;
    double y_ = 0;
    double d_ = 0;
    SharedFilterDesigner* designer_ = nullptr;
};

} // namespace DSPR
