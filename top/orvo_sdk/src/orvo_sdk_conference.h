// The conference object behind velto::OrvoSDKConference. It runs on the
// host's thread only: the bridge brings every outcome and event there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "orvo_sdk/orvo_sdk_conference.h"
#include "top/orvo_sdk/src/bridge.h"

namespace velto {

// Read-only view of one participant for the host. It reads a UserSummarizer record held through a
// shared_ptr and keeps the talking flag apart from that record.
class UserInfoImpl : public UserInfo {
 public:
  // The record is shared, not copied. Edits made through record() show in this object's getters
  // and in those of any other holder of the same record.
  explicit UserInfoImpl(std::shared_ptr<orvo_sdk::UserSummarizer> summarizer)
      : summarizer_(std::move(summarizer)) {}

  // The pointer points into the record's string. It stays valid only while the record lives and
  // its id is not reassigned.
  const char* Id() const override { return summarizer_->id.c_str(); }
  const char* Name() const override { return summarizer_->name.c_str(); }
  // True only when a record exists, it has audio, and the last set_talking call passed true. A
  // talking flag left set after audio stops reads false.
  bool IsTalking() const override { return summarizer_ && summarizer_->has_audio && talking_; }
  bool HasAudio() const override { return summarizer_->has_audio; }
  OrvoSdkRemoteDeviceState ScreenState() const override {
    // The record stores the state as a plain integer, which this cast turns into the public enum.
    return static_cast<OrvoSdkRemoteDeviceState>(summarizer_->screen_state);
  }
  bool ScreenHasAudio() const override { return summarizer_->screen_has_audio; }

  // Only the stored flag changes; IsTalking still requires the record's has_audio.
  void set_talking(bool talking) { talking_ = talking; }
  // Mutable access to the shared record; changes show through the getters above.
  orvo_sdk::UserSummarizer& record() { return *summarizer_; }

 private:
  bool talking_ = false;
  std::shared_ptr<orvo_sdk::UserSummarizer> summarizer_;
};

}  // namespace velto

namespace orvo_sdk {

using UserMap = std::map<std::string, velto::ref_ptr<velto::UserInfo>>;

// What an iterator checks before it touches the map: the map's generation,
// counted up on every insert, erase and rebuild; gone with the conference.
struct UserMapGeneration {
  // Starts at 0. If a saved copy of the value differs from the current one, the map has changed
  // since that copy was taken.
  std::uint64_t value = 0;
};

// One object serves three roles: the host's conference API, the listener for conference events,
// and the target of operation outcomes (OnJoined, OnResult).
class Conference : public velto::OrvoSDKConference,
                   public OrvoListenerInner,
                   public OrvoCallbackInner {
 public:
  Conference(Listener* listener, Callback* callback);
  ~Conference() override;

  // Pointer into user_id_, valid until that string is next assigned.
  const char* UserId() override { return user_id_.c_str(); }
  velto::UserInfoIterator Users() override;
  velto::ref_ptr<velto::UserInfo> GetUser(const char* id) override;
  velto::OrvoSDKErrorCode Join(const char* name, const char* client_id, const char* user_token,
                               const char* room_token) override;
  void Quit() override;
  velto::OrvoSDKErrorCode OpenMyMicrophone() override;
  velto::OrvoSDKErrorCode CloseMyMicrophone() override;
  velto::OrvoSDKErrorCode OpenMyScreen(velto::RefCountInterface* video_source,
                                       velto::RefCountInterface* audio_source) override;
  velto::OrvoSDKErrorCode CloseMyScreen() override;
  velto::OrvoSDKErrorCode ShowScreen(const char* user_id,
                                     velto::RefCountInterface* render) override;
  velto::OrvoSDKErrorCode HideScreen() override;
  velto::OrvoSDKErrorCode PauseScreen() override;
  velto::OrvoSDKErrorCode ResumeScreen() override;

  // OrvoListenerInner
  void OnTerminate(ErrorCodeRs code) override;
  void OnRecovered(const UserList& users) override;
  void OnUserJoined(const std::string& id, const std::string& name) override;
  void OnUserLeft(const std::string& id) override;
  void OnPeerNormalStateUpdated(const std::string& id, OrvoSdkRemoteDeviceState state,
                                unsigned layers) override;
  void OnPeerAudioStateUpdated(const std::string& id, bool has_audio) override;
  void OnPeerScreenStateUpdated(const std::string& id, OrvoSdkRemoteDeviceState state,
                                bool has_audio, unsigned layers,
                                std::optional<OrvoSdkRectangle>& rect) override;
  void OnMyCameraUpdate(OrvoSdkMediaConnectState state) override;
  void OnMyMicrophoneUpdate(OrvoSdkMediaConnectState state) override;
  void OnMyScreenUpdate(OrvoSdkMediaConnectState state) override;
  void OnPeerTalkingState(const std::string& id, bool talking) override;
  void OnMyTalkingState(bool talking) override;
  void OnMyMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                    double fraction) override;
  void OnMyCameraStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                       double fraction, unsigned width, unsigned height, unsigned fps,
                       const std::string& reason) override;
  void OnMyScreenStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                       double fraction, unsigned width, unsigned height, unsigned fps,
                       const std::string& reason) override;
  void OnPeerScreenStats(const std::string& id, std::uint64_t rtt, double jitter, double rate,
                         std::uint64_t lost, double fraction, unsigned width, unsigned height,
                         unsigned fps) override;
  void OnPeerCameraStats(const std::string& id, std::uint64_t rtt, double jitter, double rate,
                         std::uint64_t lost, double fraction, unsigned width, unsigned height,
                         unsigned fps) override;
  void OnGlobalMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                        double fraction) override;

  // OrvoCallbackInner
  void OnJoined(std::shared_ptr<OrvoConference>& conference, const UserList& users,
                velto::OrvoSDKErrorCode code) override;
  void OnResult(OrvoOperation operation, velto::OrvoSDKErrorCode code) override;

 private:
  // True exactly when conference_ holds an object.
  bool HandleHeld() const { return conference_.get() != nullptr; }
  // Returns a raw pointer to an object reached through users_. Do not keep it past a change to the
  // map.
  velto::UserInfoImpl* Find(const std::string& id);  // logs when absent
  void RebuildUsers(const UserList& users);
  void ClearUsers();
  template <class Call>
  velto::OrvoSDKErrorCode Operate(Call call);

  std::shared_ptr<OrvoListenerInnerProxy> listener_proxy_;
  std::shared_ptr<OrvoCallbackInnerProxy> callback_proxy_;
  CallbackDelegate* callback_delegate_;
  Listener* listener_;
  Callback* callback_;
  std::string user_id_;
  bool join_in_progress_ = false;
  bool quitting_ = false;
  std::shared_ptr<OrvoConference> conference_;
  // std::map sorts by key, so iteration visits users in id order rather than in join order.
  UserMap users_;
  std::shared_ptr<UserMapGeneration> generation_;
};

}  // namespace orvo_sdk
