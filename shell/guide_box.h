#pragma once
// The first-run guide: five steps laid over the main window. Everything but a hole around the
// controls the step explains is darkened, the hole is framed in orange, and a card beside it
// tells what they do. Next steps on; skip, close or the last step's next end the guide by
// removing it from its parent. UI thread.
#include "platform/kit/box.h"
#include "platform/kit/label.h"

class GuideBox : public ui::Box {
 public:
  static constexpr int kSteps = 5;
  static constexpr ui::UiColor kOverlayColor = 0xA624211C;
  static constexpr ui::UiColor kFrameColor = 0xFFF4A000;

  GuideBox();

  // Binds the card's controls after the box was filled from its skin, and shows step 0.
  void buildGuideCard();
  void setStep(int step);
  int step() const { return step_; }
  void close();
  // The hole of the current step in window coordinates; empty when none of its targets shows.
  ui::UiRect targetRectForStep() const;
  void placeGuideCard();
  const ui::UiRect& hole() const { return hole_; }

  void SetPos(ui::UiRect rc) override;
  void PaintBkColor(ui::IRenderContext* render) override;

 private:
  void onNextClicked();
  void updateGuideCard();

  int step_ = 0;
  ui::UiRect hole_;
  bool placementPending_ = false;
  ui::Box* card_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* description_ = nullptr;
  ui::Label* stepLabel_ = nullptr;
  ui::Button* next_ = nullptr;
};
