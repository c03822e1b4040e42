/*
 * Fetches a slider puzzle, shows its two pictures, and sends the position of the dragged piece to
 * the service for checking. reqCaptcha starts a round and onCaptcha lays it out at display scale;
 * the slider handlers move the piece, and releasing it calls reqCaptchaCheck. A refused or
 * unanswered check starts a new round, while a passed one ends in finish with the resulting token.
 * loading_ and checking_ keep requests from overlapping, and finished_ limits the caller to one
 * answer, either onVerified_ or onCancel_. Network callbacks only post tasks bound to the window's
 * weak flag, which are dropped if the window has gone.
 */
#include "login/human_verify_form.h"

#include <glib.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/format_wstring.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/stream_shadow_window.h"
#include "login/notice_box.h"
#include "net/request_outcome.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/image.h"
#include "platform/kit/progress.h"

namespace {

constexpr const char* kLoadFailed = "验证码加载失败，请重试";

std::wstring wide(const char* text) { return utils::utf8ToWide(text); }

// Decodes standard Base64; false on a character outside the alphabet or bad padding.
bool decodeBase64(const std::string& text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // No valid digit is negative, so -1 marks a character outside the alphabet, a misplaced '='
    // included.
    return -1;
  };
  out.clear();
  std::string clean;
  for (char c : text) {
    // Line breaks are removed before the length test, since wrapped text would otherwise fail the
    // multiple-of-four rule.
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.empty() || clean.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      // Padding is accepted only in the last two places of the final group, and after one '='
      // nothing but another may follow. "QQ==" gives v = 16, 16, 0, 0 and pad = 2, so triple is
      // 0x410000 and only its top byte 0x41, the letter A, is written.
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return false;
      }
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((triple >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(triple & 0xFF);
  }
  return true;
}

// An empty first member counts as missing, so the fallback key is read in that case too.
std::string textMember(const Json::Value& object, const char* key, const char* fallback) {
  const std::string first = jsonString(object, key);
  return first.empty() ? jsonString(object, fallback) : first;
}

}  // namespace

HumanVerifyForm::HumanVerifyForm(std::wstring title, std::function<void(const std::string&)> onVerified,
                                 std::function<void()> onCancel, ui::UiSize windowSize, LoginContext context)
    : title_(std::move(title)),
      windowSize_(windowSize),
      onVerified_(std::move(onVerified)),
      onCancel_(std::move(onCancel)),
      context_(std::move(context)) {}

// Covers a window destroyed without finish or OnClose having removed the pictures.
HumanVerifyForm::~HumanVerifyForm() { removePictures(); }

void HumanVerifyForm::InitWindow() {
  SetText(title_);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_window_title"))) label->SetText(title_);
  boxCaptcha_ = dynamic_cast<ui::Box*>(FindControl(L"box_captcha"));
  imgBg_ = FindControl(L"img_bg");
  imgPiece_ = FindControl(L"img_piece");
  slider_ = dynamic_cast<ui::Slider*>(FindControl(L"slider_verify"));
  labelStatus_ = dynamic_cast<ui::Label*>(FindControl(L"label_status"));
  labelLoading_ = FindControl(L"label_loading");
  btnRefresh_ = FindControl(L"btn_refresh");
  if (auto* close = FindControl(L"closebtn")) close->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    onCloseClicked();
    return true;
  });
  // The three handlers work as a set: press opens a drag, value changes move the piece during it,
  // and release ends it and may send the answer.
  if (slider_) {
    slider_->AttachButtonDown([this](ui::EventArgs* args) { return onSliderPressed(args); });
    slider_->AttachValueChange([this](ui::EventArgs* args) { return onSliderValueChanged(args); });
    slider_->AttachButtonUp([this](ui::EventArgs* args) { return onSliderReleased(args); });
  }
  if (btnRefresh_) btnRefresh_->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    reqCaptcha();
    return true;
  });
  // Needs the controls looked up above, because it disables the slider and sets the status at
  // once.
  reqCaptcha();
  Resize(windowSize_.cx, windowSize_.cy, true);
  shadow_ = StreamShadowWindow::createFor(this);
}

LRESULT HumanVerifyForm::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  StreamShadowWindow::beforeOwnerMessage(shadow_, uMsg, wParam);
  // The base handler may destroy this window while it runs. The flag tells whether shadow_, a
  // member, may still be touched afterwards.
  std::weak_ptr<void> alive = GetWeakFlag();
  const LRESULT result = nim_comp::WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
  if (!alive.expired()) StreamShadowWindow::afterOwnerMessage(shadow_, uMsg);
  return result;
}

void HumanVerifyForm::setStatusText(const std::wstring& text) {
  if (labelStatus_) labelStatus_->SetText(text);
}

void HumanVerifyForm::reqCaptcha() {
  // A second click on refresh during a load is ignored; each end of the request has to clear
  // loading_ or refresh would stay dead.
  if (loading_) return;
  loading_ = true;
  checking_ = false;
  // With token_ empty reqCaptchaCheck does nothing, so no answer can be sent until the next puzzle
  // has arrived.
  token_.clear();
  secretKey_.clear();
  captchaToken_.clear();
  resetSlider();
  if (slider_) slider_->SetEnabled(false);
  if (labelLoading_) labelLoading_->SetVisible(true);
  setStatusText(L"加载中...");
  // The controls drop the old pictures before their files are deleted.
  if (imgBg_) imgBg_->SetBkImage(L"");
  if (imgPiece_) imgPiece_->SetBkImage(L"");
  removePictures();
  // Made once per window and then kept, so later puzzles and their checks carry the same id.
  if (clientUid_.empty()) clientUid_ = "slider-" + utils::createGuidString();
  Json::Value body(Json::objectValue);
  body["captchaType"] = "blockPuzzle";
  body["clientUid"] = clientUid_;
  body["ts"] = static_cast<Json::Int64>(utils::getTimeInMilliseconds());
  // Handles a request that ends without a usable answer; otherwise loading_ would stay set and
  // block the next one.
  auto outcome = RequestOutcome::make([weak = ToWeakCallback([this] { onNoReply(false); })] { nbase::PostTask(0, weak); });
  context_.http->http_post_public(
      context_.url("/captcha/get?versionCode=" + std::to_string(AppEnvironment::versionCode())), jsonToString(body),
      outcome->success([weak = GetWeakFlag(), this](const Json::Value& reply) {
        // The reply is copied into the task because the reference is good only during the
        // callback.
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, reply] { onCaptcha(reply); }));
      }),
      outcome->failure([weak = GetWeakFlag(), this](int code, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, code, message] { onCaptchaFailed(code, message); }));
      }));
}

void HumanVerifyForm::onNoReply(bool wasCheck) {
  if (wasCheck) checking_ = false;
  else loading_ = false;
  if (labelLoading_) labelLoading_->SetVisible(false);
  setStatusText(wasCheck ? L"验证失败，请重试" : wide(kLoadFailed));
  // Only a lost check fetches a new puzzle by itself. A failed load waits for the refresh button,
  // since retrying at once would loop while the network is down.
  if (wasCheck) reqCaptcha();
}

void HumanVerifyForm::onCaptchaFailed(int, const std::wstring& message) {
  loading_ = false;
  if (labelLoading_) labelLoading_->SetVisible(false);
  setStatusText(message.empty() ? wide(kLoadFailed) : message);
}

// Works in stages: refuse bad replies, write both pictures to disk, derive the scale, size the
// controls, then unlock the slider. Each early return leaves the slider disabled and loading_
// cleared, so refresh can be used.
void HumanVerifyForm::onCaptcha(const Json::Value& reply) {
  loading_ = false;
  const Json::Value& data = jsonMember(reply, "data");
  const Json::Value& repData = jsonMember(data, "repData");
  if (!repData.isObject()) {
    if (labelLoading_) labelLoading_->SetVisible(false);
    setStatusText(wide(kLoadFailed));
    return;
  }
  // A code that is not text reads as missing, as does any member of the wrong type.
  const std::string repCode = jsonText(data, "repCode");
  // Only a text code other than "0000" refuses here; a reply without a code goes on and is judged
  // by its pictures.
  if (jsonMember(data, "repCode").isString() && repCode != "0000") {
    if (labelLoading_) labelLoading_->SetVisible(false);
    if (slider_) slider_->SetEnabled(false);
    std::wstring message = decodeServerMessage(jsonString(data, "repMsg"));
    if (message.empty()) message = L"验证码服务返回 repCode=" + utils::utf8ToWide(repCode);
    setStatusText(message);
    login_ui::showNoticeBox(this, message);
    return;
  }
  for (const auto& key : repData.getMemberNames()) {
    const Json::Value& v = repData[key];
    // The answer's key and the tokens stay out of the log.
    if (key == "secretKey" || key == "token" || key == "captchaToken")
      kavo::debug("repData.{}=<{} chars>", key, v.isString() ? v.asString().size() : 0);
    else if (v.isString() && (key.find("base64") != std::string::npos || key.find("Base64") != std::string::npos))
      kavo::debug("repData.{}=base64(len={})", key, v.asString().size());
    else if (v.isString()) kavo::debug("repData.{}={}", key, v.asString());
    else if (v.isNumeric()) kavo::debug("repData.{}={}", key, v.asDouble());
    else if (v.isBool()) kavo::debug("repData.{}={}", key, v.asBool());
    else kavo::debug("repData.{}=<type>", key);
  }
  if (repData.isMember("point")) kavo::debug("repData.point={}", jsonMember(repData, "point").toStyledString());
  if (repData.isMember("pointList")) kavo::debug("repData.pointList={}", jsonMember(repData, "pointList").toStyledString());

  std::string background;
  std::string piece;
  if (!showCaptchaImages(repData, background, piece)) {
    if (labelLoading_) labelLoading_->SetVisible(false);
    setStatusText(wide(kLoadFailed));
    return;
  }
  const std::filesystem::path folder = AppEnvironment::instance().cacheDir();
  AppEnvironment::createPrivateFolder(folder);
  // The paths are stored before writing, so a file left by a failed write is still deleted by
  // removePictures. The random part gives every round its own file names.
  backgroundFile_ = folder / ("captcha_bg_" + utils::createGuidString() + ".png");
  pieceFile_ = folder / ("captcha_piece_" + utils::createGuidString() + ".png");
  if (!writeBase64Image(background, backgroundFile_) || !writeBase64Image(piece, pieceFile_)) {
    if (labelLoading_) labelLoading_->SetVisible(false);
    setStatusText(L"验证码图片解析失败，请重试");
    return;
  }
  auto bgImage = ui::LoadImageFile(backgroundFile_.string());
  auto pieceImage = ui::LoadImageFile(pieceFile_.string());
  imageWidth_ = bgImage ? bgImage->GetWidth() : 0;
  imageHeight_ = bgImage ? bgImage->GetHeight() : 0;
  pieceWidth_ = pieceImage ? pieceImage->GetWidth() : 0;
  pieceHeight_ = pieceImage ? pieceImage->GetHeight() : 0;

  int displayWidth = boxCaptcha_ ? boxCaptcha_->GetFixedWidth() : 0;
  if (displayWidth < 1) displayWidth = imageWidth_;
  // The picture is fitted to the box width. With a box of 465 and a picture 310 wide, scale_ is
  // 1.5; a piece 47 wide becomes 71 (70.5 rounded) and a pointY of 20 becomes 30. It must be
  // computed before imageWidth_ is overwritten with the scaled size, and is kept to convert the
  // answer back.
  scale_ = displayWidth > 0 && imageWidth_ > 0 ? static_cast<double>(displayWidth) / imageWidth_ : 1.0;
  auto scaled = [this](int v) { return static_cast<int>(v * scale_ + 0.5); };
  imageWidth_ = scaled(imageWidth_);
  imageHeight_ = scaled(imageHeight_);
  pieceWidth_ = scaled(pieceWidth_);
  pieceHeight_ = scaled(pieceHeight_);
  scaledPointY_ = scaled(pointY_);

  const wchar_t* format = L"file='%ls' destscale='false' dest='0,0,%d,%d'";
  if (imgBg_) imgBg_->SetBkImage(FormatWString(format, utils::utf8ToWide(backgroundFile_.string()).c_str(), imageWidth_, imageHeight_));
  if (imgPiece_) imgPiece_->SetBkImage(FormatWString(format, utils::utf8ToWide(pieceFile_.string()).c_str(), pieceWidth_, pieceHeight_));
  if (imageWidth_ > 0 && imageHeight_ > 0 && boxCaptcha_) {
    boxCaptcha_->SetFixedWidth(imageWidth_, true, false);
    boxCaptcha_->SetFixedHeight(imageHeight_, false);
    boxCaptcha_->Arrange();
    if (imgBg_) {
      imgBg_->SetFixedWidth(imageWidth_, true, false);
      imgBg_->SetFixedHeight(imageHeight_, false);
    }
  }
  if (pieceWidth_ > 0 && pieceHeight_ > 0 && imgPiece_) {
    imgPiece_->SetFixedWidth(pieceWidth_, true, false);
    imgPiece_->SetFixedHeight(pieceHeight_, false);
  }
  if (slider_) {
    slider_->SetMinValue(0);
    // One slider unit is one display pixel, and the range ends where the piece touches the right
    // edge: 465 - 71 = 394. The lower bound of 0 covers a piece wider than the background.
    slider_->SetMaxValue(std::max(0, imageWidth_ - pieceWidth_));
    settingValue_ = true;
    slider_->SetValue(0);
    settingValue_ = false;
    slider_->SetEnabled(true);
  }
  lastValue_ = 0;
  if (labelLoading_) labelLoading_->SetVisible(false);
  setStatusText(L"拖动滑块完成拼图");
  movePiece(0);
  if (pieceWidth_ > 0) kavo::debug("hint_drag_px={}", pieceWidth_);
}

// Displays nothing itself: it copies the pictures' text to the caller and the key, token and
// height to members. False means a picture is missing, in which case the round cannot be shown.
bool HumanVerifyForm::showCaptchaImages(const Json::Value& repData, std::string& background, std::string& piece) {
  background = textMember(repData, "originalImageBase64", "captchaOriginalPath");
  piece = textMember(repData, "jigsawImageBase64", "captchaJigsawPath");
  secretKey_ = jsonString(repData, "secretKey");
  token_ = textMember(repData, "token", "captchaToken");
  if (jsonMember(repData, "pointY").isNumeric()) pointY_ = jsonInt(repData, "pointY");
  else if (jsonMember(repData, "y").isNumeric()) pointY_ = jsonInt(repData, "y");
  return !background.empty() && !piece.empty();
}

bool HumanVerifyForm::writeBase64Image(const std::string& text, const std::filesystem::path& path) {
  if (text.empty()) return false;
  // Text in data URI form has a header ending in a comma, which is not a Base64 character, so
  // everything up to it is cut off.
  const auto comma = text.find(',');
  std::string bytes;
  if (!decodeBase64(comma == std::string::npos ? text : text.substr(comma + 1), bytes)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void HumanVerifyForm::removePictures() {
  // The error_code overload keeps a locked or missing file from throwing, which matters as the
  // destructor calls this. Clearing the paths makes repeated calls harmless.
  std::error_code ignored;
  if (!backgroundFile_.empty()) std::filesystem::remove(backgroundFile_, ignored);
  if (!pieceFile_.empty()) std::filesystem::remove(pieceFile_, ignored);
  backgroundFile_.clear();
  pieceFile_.clear();
}

void HumanVerifyForm::resetSlider() {
  if (slider_) {
    settingValue_ = true;
    slider_->SetValue(0);
    settingValue_ = false;
  }
  lastValue_ = 0;
  piecePosition_ = 0;
  movePiece(0);
}

void HumanVerifyForm::movePiece(int position) {
  if (!imgPiece_ || !boxCaptcha_) return;
  // This is the display position that reqCaptchaCheck later converts and sends, so the answer
  // matches what the user sees.
  piecePosition_ = position;
  imgPiece_->SetFloat(true);
  imgPiece_->SetFloatPos({position, scaledPointY_, position + pieceWidth_, scaledPointY_ + pieceHeight_}, false);
  // The float position is set without a layout pass, so the box is arranged here to apply it.
  boxCaptcha_->Arrange();
}

bool HumanVerifyForm::onSliderPressed(ui::EventArgs*) {
  dragging_ = true;
  moved_ = false;
  pressValue_ = lastValue_ = slider_ ? slider_->GetValue() : 0;
  return true;
}

bool HumanVerifyForm::onSliderValueChanged(ui::EventArgs*) {
  // settingValue_ is raised around each SetValue in this class, so a change made by the code is
  // not taken for a drag and cannot recurse through the correction below.
  if (settingValue_ || !slider_) return true;
  const double value = slider_->GetValue();
  if (dragging_) {
    // Stays set even if the user drags back to the start, so such a drag still counts as an
    // answer.
    if (value != pressValue_) moved_ = true;
    lastValue_ = value;
    movePiece(static_cast<int>(value));
    return true;
  }
  // A change outside a drag is put back to the last dragged value, which keeps slider and piece
  // together.
  settingValue_ = true;
  slider_->SetValue(lastValue_);
  settingValue_ = false;
  return true;
}

bool HumanVerifyForm::onSliderReleased(ui::EventArgs*) {
  // A press and release without movement sends nothing, so a mere click does not use up the
  // puzzle.
  if (dragging_ && moved_) reqCaptchaCheck();
  dragging_ = false;
  moved_ = false;
  return true;
}

// Writes the point as JSON on one line; y is the constant 5.0, whatever height the piece is shown
// at.
std::string HumanVerifyForm::buildPointJson(int x) {
  Json::Value point(Json::objectValue);
  point["x"] = static_cast<double>(x);
  point["y"] = 5.0;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, point);
}

std::string HumanVerifyForm::encryptPoint(const std::string& pointText) const {
  // When the service gave no key with the puzzle, the point is sent as plain JSON.
  if (secretKey_.empty()) return pointText;
  std::string answer = aesEcbEncryptBase64(pointText, secretKey_);
  return answer.empty() ? pointText : answer;
}

void HumanVerifyForm::reqCaptchaCheck() {
  // Stops a second check while one is running, and any check before a puzzle has been loaded.
  if (checking_ || token_.empty()) return;
  checking_ = true;
  setStatusText(L"验证中...");
  if (slider_) slider_->SetEnabled(false);
  // Converts display pixels back to those of the original picture, rounding to the nearest: 181 at
  // scale 1.5 is 120.67 and is sent as 121.
  double x = scale_ > 0 ? piecePosition_ / scale_ : piecePosition_;
  if (x < 0) x = 0;
  const int whole = static_cast<int>(x + 0.5);
  const std::string point = buildPointJson(whole);
  kavo::debug("captcha_point display(x={}, y=5.0) scale={}", whole, scale_);
  kavo::debug("captcha_point_json={}", point);
  Json::Value body(Json::objectValue);
  body["captchaType"] = "blockPuzzle";
  body["pointJson"] = encryptPoint(point);
  body["token"] = token_;
  body["clientUid"] = clientUid_;
  body["ts"] = static_cast<Json::Int64>(utils::getTimeInMilliseconds());
  auto outcome = RequestOutcome::make([weak = ToWeakCallback([this] { onNoReply(true); })] { nbase::PostTask(0, weak); });
  context_.http->http_post_public(
      context_.url("/captcha/check"), jsonToString(body),
      outcome->success([weak = GetWeakFlag(), this](const Json::Value& reply) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, reply] { onCaptchaChecked(reply); }));
      }),
      outcome->failure([weak = GetWeakFlag(), this](int code, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, code, message] { onCaptchaCheckFailed(code, message); }));
      }));
}

// Any result but a pass ends in reqCaptcha, so a puzzle is never answered twice.
void HumanVerifyForm::onCaptchaChecked(const Json::Value& reply) {
  checking_ = false;
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isObject()) {
    setStatusText(L"验证失败，请重试");
    reqCaptcha();
    return;
  }
  const std::string repCode = jsonString(data, "repCode");
  // Stricter than onCaptcha: a missing or non-text code counts as a refusal here.
  if (repCode != "0000") {
    std::wstring message = decodeServerMessage(jsonString(data, "repMsg"));
    if (message.empty()) message = L"验证失败，请重试";
    setStatusText(message);
    login_ui::showToast(this, message, 1000);
    reqCaptcha();
    return;
  }
  const Json::Value& repData = jsonMember(data, "repData");
  // The token for the caller is taken from captchaToken, from token when that member is absent or
  // null, and failing both from the puzzle's own token_.
  captchaToken_ = jsonMember(repData, "captchaToken").isNull() ? jsonString(repData, "token") : jsonString(repData, "captchaToken");
  if (captchaToken_.empty()) captchaToken_ = token_;
  finish(true);
}

void HumanVerifyForm::onCaptchaCheckFailed(int, const std::wstring& message) {
  checking_ = false;
  setStatusText(message.empty() ? L"验证失败，请重试" : message);
  reqCaptcha();
}

void HumanVerifyForm::onCloseClicked() { finish(false); }

void HumanVerifyForm::finish(bool verified) {
  // Close leads to OnClose, which finds finished_ set and does not report a cancel after a
  // success.
  if (finished_) return;
  finished_ = true;
  removePictures();
  if (verified) {
    if (onVerified_) onVerified_(captchaToken_);
  } else if (onCancel_) {
    onCancel_();
  }
  Close(1);
}

LRESULT HumanVerifyForm::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Closed another way than its buttons (the system menu, the owner going away): the caller
  // still gets its button back.
  if (!finished_) {
    // Set before the callback, so that closing again from inside it cannot report twice.
    finished_ = true;
    removePictures();
    if (onCancel_) onCancel_();
  }
  return nim_comp::WindowEx::OnClose(uMsg, wParam, lParam, bHandled);
}

std::wstring HumanVerifyForm::decodeServerMessage(const std::string& text) {
  if (text.empty()) return L"";
  std::wstring decoded;
  // UTF-8 is tried first because its validity can be checked; other bytes are read as GB18030. If
  // neither fits, the result is empty and the callers use their own text.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    decoded = utils::utf8ToWide(text);
  } else if (gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "GB18030",
                                          nullptr, nullptr, nullptr)) {
    decoded = utils::utf8ToWide(converted);
    // The buffer from g_convert belongs to the caller and is released once the wide copy exists.
    g_free(converted);
  }
  kavo::debug("rep_msg_raw={}", text);
  kavo::debug("rep_msg_decoded={}", utils::wideToUtf8(decoded));
  return decoded;
}
