#pragma once
// The framework-thread ids the API manager posts to.
namespace net_threads {

inline constexpr int kUi = 0;
inline constexpr int kGeneralPool[] = {2, 3, 4, 6, 7};
inline constexpr int kTokenLane = 5;
inline constexpr int kOperateInfo = 8;
inline constexpr int kLogin = 9;
inline constexpr int kPadList = 10;
inline constexpr int kPermissions = 11;
inline constexpr int kSingleToken = 12;
inline constexpr int kDownloads[] = {13, 14};

}  // namespace net_threads
