#pragma once
// The base of every control: geometry, state, attributes, appearance, events and painting.
// Controls live on the UI thread; Invalidate may be called from any thread.
#include <map>
#include <memory>
#include <string>

#include "platform/base/callback.h"
#include "platform/kit/event.h"
#include "platform/kit/image.h"
#include "platform/kit/render.h"
#include "platform/kit/ui_types.h"

namespace ui {

class Box;
class Window;
struct NameChain;

// Fixed-size values besides a number of pixels.
constexpr int DUI_LENGTH_STRETCH = -1;  // takes what its parent has left
constexpr int DUI_LENGTH_AUTO = -2;     // fits its content

enum ControlStateType { kControlStateNormal, kControlStateHot, kControlStatePushed, kControlStateDisabled };
enum HorAlignType { kHorAlignLeft, kHorAlignCenter, kHorAlignRight };
enum VerAlignType { kVerAlignTop, kVerAlignCenter, kVerAlignBottom };

class Control : public virtual nbase::SupportWeakCallback {
 public:
  Control();
  ~Control() override;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual std::wstring GetType() const { return L"Control"; }

  // Identity.
  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name);
  std::string GetUTF8Name() const;
  const std::wstring& GetDataID() const { return data_id_; }
  void SetDataID(const std::wstring& id) { data_id_ = id; }
  // Arbitrary program data kept with the control.
  void SetUserDataBase(std::shared_ptr<void> data) { user_data_ = std::move(data); }
  const std::shared_ptr<void>& GetUserDataBase() const { return user_data_; }

  Window* GetWindow() const { return window_; }
  Box* GetParent() const { return parent_; }
  virtual void SetWindow(Window* window, Box* parent, bool init = true);
  virtual void SetWindow(Window* window);

  // Geometry. Positions are in client coordinates of the window.
  // Layout position; scrolling of ancestors does not move it.
  UiRect GetPos() const { return rc_item_; }
  // Where the control shows in the window's client area, after the ancestors' scrolling.
  UiRect GetVisualPos() const;
  // Client point into the coordinates of GetPos.
  UiPoint ClientToLayout(const UiPoint& pt) const;
  virtual void SetPos(UiRect rc);
  UiRect GetMargin() const { return margin_; }
  void SetMargin(const UiRect& margin, bool need_dpi_scale = true);
  int GetFixedWidth() const { return fixed_width_; }
  void SetFixedWidth(int cx, bool arrange = true, bool need_dpi_scale = true);
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedHeight(int cy, bool need_dpi_scale = true);
  int GetMinWidth() const { return min_width_; }
  void SetMinWidth(int cx, bool need_dpi_scale = true);
  int GetMaxWidth() const { return max_width_; }
  void SetMaxWidth(int cx, bool need_dpi_scale = true);
  int GetMinHeight() const { return min_height_; }
  void SetMinHeight(int cy, bool need_dpi_scale = true);
  int GetMaxHeight() const { return max_height_; }
  void SetMaxHeight(int cy, bool need_dpi_scale = true);
  // A floating control ignores its parent's layout and sits at its float position.
  bool IsFloat() const { return float_; }
  void SetFloat(bool f);
  UiRect GetFloatPos() const { return float_pos_; }
  void SetFloatPos(const UiRect& pos, bool need_dpi_scale = true);
  HorAlignType GetHorAlignType() const { return hor_align_; }
  void SetHorAlignType(HorAlignType t) { hor_align_ = t; }
  VerAlignType GetVerAlignType() const { return ver_align_; }
  void SetVerAlignType(VerAlignType t) { ver_align_ = t; }
  // Size wanted inside `available`; DUI_LENGTH_AUTO sides are measured from the content.
  virtual UiSize EstimateSize(UiSize available);

  // State.
  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible = true);
  // Shows or hides with a short fade of the alpha.
  void SetFadeVisible(bool visible);
  // Turns the background image round its centre, one frame every 80 ms (12 frames a turn):
  // loops < 0 runs until stopped, otherwise for that many turns.
  void StartImageAnimation(int loops);
  void StopImageAnimation();
  bool IsImageAnimating() const { return anim_flag_ != nullptr; }
  int GetImageAnimationFrame() const { return anim_frame_; }
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const { return mouse_enabled_; }
  void SetMouseEnabled(bool enabled) { mouse_enabled_ = enabled; }
  bool IsKeyboardEnabled() const { return keyboard_enabled_; }
  void SetKeyboardEnabled(bool enabled) { keyboard_enabled_ = enabled; }
  bool IsFocused() const;
  virtual void SetFocus();
  ControlStateType GetState() const { return state_; }
  void SetState(ControlStateType state);
  int GetAlpha() const { return alpha_; }
  void SetAlpha(int alpha);

  // Appearance. Colours are names from the window's or the global colour table, or "#AARRGGBB".
  void SetBkColor(const std::wstring& color);
  const std::wstring& GetBkColor() const { return bk_color_; }
  void SetStateColor(ControlStateType state, const std::wstring& color);
  void SetBkImage(const std::wstring& image);
  std::wstring GetBkImage() const { return bk_image_.attr.text; }
  void SetStateImage(ControlStateType state, const std::wstring& image);
  std::wstring GetStateImage(ControlStateType state) const;
  void SetForeStateImage(ControlStateType state, const std::wstring& image);
  void SetBorderSize(int size);
  void SetBorderSize(const UiRect& sizes);
  void SetBorderColor(const std::wstring& color);
  const UiRect& GetBorderSize() const { return border_size_; }
  const std::wstring& GetBorderColor() const { return border_color_; }
  void SetBorderRound(const UiSize& round);
  UiSize GetBorderRound() const { return border_round_; }
  void SetBoxShadow(const std::wstring& text);
  const BoxShadow& GetBoxShadow() const { return box_shadow_; }
  void SetToolTipText(const std::wstring& text) { tooltip_ = text; }
  void SetToolTipTextId(const std::wstring& id) { tooltip_id_ = id; }
  std::wstring GetToolTipText() const;
  void SetCursorType(CursorType cursor) { cursor_ = cursor; }
  CursorType GetCursorType() const { return cursor_; }
  // Applies the attributes of a class of the window's skin or the global file.
  void SetClass(const std::wstring& class_name);
  // Resolves a colour name; 0 when unknown.
  UiColor GetColor(const std::wstring& name) const;

  // Attributes, as skins give them.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  // `name="value" name2="value2"` (single quotes too).
  void ApplyAttributeList(const std::wstring& list);

  // Hit testing: the deepest enabled, visible control under pt (client coordinates).
  virtual Control* FindControlAt(const UiPoint& pt);

  // Events. Handlers run in attach order; a false answer stops the rest and the kit's handling.
  void AttachEvent(EventType type, const EventCallback& callback) { events_[type].push_back(callback); }
  void DetachEvent(EventType type) { events_.erase(type); }
  // A handler of its own (not a bubbled one of an ancestor) is attached for the event.
  bool HasEventHandler(EventType type) const {
    auto it = events_.find(type);
    return it != events_.end() && !it->second.empty();
  }
  // Bubbled events: handlers on an ancestor see events of its descendants.
  void AttachBubbledEvent(EventType type, const EventCallback& callback) { bubbled_[type].push_back(callback); }
  void AttachAllEvents(const EventCallback& cb) { AttachEvent(kEventAll, cb); }
  void AttachMouseEnter(const EventCallback& cb) { AttachEvent(kEventMouseEnter, cb); }
  void AttachMouseLeave(const EventCallback& cb) { AttachEvent(kEventMouseLeave, cb); }
  void AttachMouseHover(const EventCallback& cb) { AttachEvent(kEventMouseHover, cb); }
  void AttachButtonDown(const EventCallback& cb) { AttachEvent(kEventMouseButtonDown, cb); }
  void AttachButtonUp(const EventCallback& cb) { AttachEvent(kEventMouseButtonUp, cb); }
  void AttachDoubleClick(const EventCallback& cb) { AttachEvent(kEventMouseDoubleClick, cb); }
  void AttachSetFocus(const EventCallback& cb) { AttachEvent(kEventSetFocus, cb); }
  void AttachKillFocus(const EventCallback& cb) { AttachEvent(kEventKillFocus, cb); }
  void AttachMenu(const EventCallback& cb) { AttachEvent(kEventMouseMenu, cb); }
  void AttachResize(const EventCallback& cb) { AttachEvent(kEventResize, cb); }
  void AttachClick(const EventCallback& cb) { AttachEvent(kEventClick, cb); }
  void AttachVisibleChange(const EventCallback& cb) { AttachEvent(kEventVisibleChange, cb); }
  // Sends an event to this control: its handlers, the bubbled handlers of its ancestors, then
  // the control's own handling (HandleEvent) unless a handler answered false.
  void SendEvent(EventType type, WPARAM wParam = 0, LPARAM lParam = 0, wchar_t key = 0,
                 const UiPoint& mouse = UiPoint());
  void SendEvent(EventArgs& args);

  // Layout and paint.
  // Marks the control for repaint. Any thread: off the UI thread it posts to it.
  void Invalidate();
  // Lays out this control (its parent when its size may change) at the next paint.
  void Arrange();
  virtual void ArrangeAncestor();
  // Makes this control and every ancestor lay out their children again at their next layout,
  // without asking for one.
  void InvalidateLayout();
  bool IsArranged() const { return arranged_; }
  void SetArranged(bool arranged) { arranged_ = arranged; }
  // Whether a list has painted this control (see ScrollableBox::PaintChild).
  bool WasPainted() const { return was_painted_; }
  void NotePainted() { was_painted_ = true; }
  // Whether painting this control covers every pixel of rc with an opaque colour before anything
  // else: shown, opaque, with square corners and no shadow, and an opaque background over rc.
  bool PaintsOpaquelyOver(const UiRect& rc) const;
  // Whether the controls below still stand where the last layout put them for this control's
  // place: nothing below has asked for a new layout since, nor been moved by hand. A box given
  // the same place again with a valid layout leaves its children as they are.
  bool IsLayoutValid() const { return layout_valid_; }
  // Where this control's paint may reach: its place, and its shadow around it.
  UiRect GetPaintReach() const;
  // Paints with alpha and clipping; calls Paint and PaintChild.
  virtual void AlphaPaint(IRenderContext* render, const UiRect& rc_paint);
  virtual void Paint(IRenderContext* render, const UiRect& rc_paint);
  virtual void PaintChild(IRenderContext* /*render*/, const UiRect& /*rc_paint*/) {}
  virtual void PaintShadow(IRenderContext* render);
  virtual void PaintBkColor(IRenderContext* render);
  virtual void PaintBkImage(IRenderContext* render);
  virtual void PaintStatusColor(IRenderContext* render);
  virtual void PaintStatusImage(IRenderContext* render);
  virtual void PaintText(IRenderContext* /*render*/) {}
  virtual void PaintBorder(IRenderContext* render);
  // Draws an image slot relative to this control; `modify` is extra image text such as
  // "destscale='false' dest='0,0,10,10'". False when nothing was drawn.
  bool DrawImage(IRenderContext* render, Image& image, const std::wstring& modify = L"", int fade = -1);

  // The kit's own reaction to an event (state changes, clicks); derived controls extend it.
  virtual void HandleEvent(EventArgs& args);
  // True when the control wants the input of that event (focus, keyboard, mouse).
  virtual bool IsActivatable() const { return visible_ && enabled_; }

 protected:
  // The background image slot, for controls that draw it with modifiers of their own.
  Image& BkImage() { return bk_image_; }
  // Decodes the slot's picture if it is not yet (paths as DrawImage resolves them); false when
  // there is none or it cannot be loaded.
  bool LoadImage(Image& image);
  // Has the pictures this control shows first decoded ahead, as it joins a shown part of a
  // window or is given them there.
  void PrefetchImages();
  void PrefetchImage(const Image& image);
  // In a window, and neither it nor a box around it hidden.
  bool IsShownInWindow() const;
  void SetLayoutValid() { layout_valid_ = true; }
  // Leaves this control's children where they stand, to be laid out at the next pass that
  // reaches it; its ancestors' layouts stay valid.
  void ForgetLayout() { layout_valid_ = false; }

  Window* window_ = nullptr;
  Box* parent_ = nullptr;
  UiRect rc_item_;

 private:
  friend class Window;
  bool ApplyCommonAttribute(const std::wstring& name, const std::wstring& value);

  // This control's place in its window's name index (Window::InitControls): a chain through the
  // controls of one name, oldest first, which a control leaves by its neighbours alone. A tree
  // of the names, which thousands of cards' controls share, cost a search as each control was
  // named and a rebalance as each went. Set while the control is in window_'s index, which a
  // control leaves (ReapObjects) before it changes windows or goes.
  NameChain* name_chain_ = nullptr;
  Control* name_prev_ = nullptr;
  Control* name_next_ = nullptr;

  std::wstring name_;
  std::wstring data_id_;
  std::shared_ptr<void> user_data_;
  UiRect margin_;
  int fixed_width_ = DUI_LENGTH_STRETCH;
  int fixed_height_ = DUI_LENGTH_STRETCH;
  int min_width_ = -1;
  int max_width_ = 9999999;
  int min_height_ = -1;
  int max_height_ = 9999999;
  bool float_ = false;
  UiRect float_pos_;
  HorAlignType hor_align_ = kHorAlignLeft;
  VerAlignType ver_align_ = kVerAlignTop;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_enabled_ = true;
  bool keyboard_enabled_ = true;
  bool arranged_ = true;
  bool layout_valid_ = false;
  bool was_painted_ = false;
  ControlStateType state_ = kControlStateNormal;
  int alpha_ = 255;
  std::wstring bk_color_;
  std::map<ControlStateType, std::wstring> state_colors_;
  Image bk_image_;
  std::map<ControlStateType, Image> state_images_;
  std::map<ControlStateType, Image> fore_images_;
  UiRect border_size_;
  std::wstring border_color_;
  UiSize border_round_;
  BoxShadow box_shadow_;
  std::wstring tooltip_;
  std::wstring tooltip_id_;
  CursorType cursor_ = CursorType::kArrow;
  EventMap events_;
  EventMap bubbled_;
  std::unique_ptr<nbase::WeakCallbackFlag> fade_flag_;
  std::unique_ptr<nbase::WeakCallbackFlag> anim_flag_;
  int anim_frame_ = 0;
};

}  // namespace ui
