// One conference room as the host takes part in it. Every call, outcome and
// event of a conference runs on the thread that drains the SDK's run loop;
// the host makes, uses and releases the object there.
#pragma once

#include <cstdint>
#include <optional>

#include "orvo_client_binding.h"
#include "orvo_sdk/orvo_sdk_error.h"
#include "platform/mova_rtc/velto_ref_count.h"
#include "platform/mova_rtc/velto_ref_ptr.h"

namespace orvo_sdk {
class Conference;
}

namespace velto {

// One participant. Id and Name stay valid while the record lives.
class UserInfo : public RefCountInterface {
 public:
  UserInfo();
  UserInfo(const UserInfo&);
  UserInfo& operator=(const UserInfo&);
  virtual ~UserInfo();

  virtual const char* Id() const = 0;
  virtual const char* Name() const = 0;
  // False whenever the participant has no audio.
  virtual bool IsTalking() const = 0;
  virtual bool HasAudio() const = 0;
  virtual OrvoSdkRemoteDeviceState ScreenState() const = 0;
  virtual bool ScreenHasAudio() const = 0;
};

// Walks the participants in byte order of their ids. Once the participant
// list changes (any later event or outcome) or the conference is gone, it is
// at its end.
class UserInfoIterator {
 public:
  UserInfoIterator();
  UserInfoIterator(UserInfoIterator&& other);
  UserInfoIterator& operator=(UserInfoIterator&& other);
  ~UserInfoIterator();

  bool IsEnd() const;
  // The next participant, or null at the end; not counted: the conference
  // keeps it.
  const UserInfo* Next();

  struct Cursor;

 private:
  friend class orvo_sdk::Conference;
  explicit UserInfoIterator(Cursor* cursor);
  Cursor* cursor_ = nullptr;
};

class OrvoSDKConference : public RefCountInterface {
 public:
  // Outcomes of Join and of the other operations.
  class Callback {
   public:
    virtual void OnJoined(OrvoSDKErrorCode code) = 0;
    virtual void OnResult(OrvoOperation operation, OrvoSDKErrorCode code) = 0;

   protected:
    ~Callback() = default;
  };

  // Conference events. Texts are NUL-terminated UTF-8 lent for the call.
  // The Reserved slots are never called.
  class Listener {
   public:
    virtual void OnTerminate(OrvoSDKErrorCode) {}
    virtual void Reserved1() {}
    virtual void OnUserJoined(const char* /*id*/, const char* /*name*/) {}
    virtual void OnUserLeft(const char* /*id*/) {}
    virtual void OnPeerNormalStateUpdated(const char* /*id*/, OrvoSdkRemoteDeviceState,
                                          unsigned /*layers*/) {}
    virtual void OnPeerAudioStateUpdated(const char* /*id*/, bool /*has_audio*/) {}
    virtual void OnPeerScreenStateUpdated(const char* /*id*/, OrvoSdkRemoteDeviceState,
                                          bool /*has_audio*/, unsigned /*layers*/,
                                          std::optional<OrvoSdkRectangle>& /*rect*/) {}
    virtual void OnMyCameraUpdate(OrvoSdkMediaConnectState) {}
    virtual void OnMyMicrophoneUpdate(OrvoSdkMediaConnectState) {}
    virtual void OnMyScreenUpdate(OrvoSdkMediaConnectState) {}
    virtual void OnPeerTalkingState(const char* /*id*/, bool /*talking*/) {}
    virtual void OnMyTalkingState(bool /*talking*/) {}
    virtual void Reserved12() {}
    virtual void OnMyMicStats(std::uint64_t /*rtt_in_ms*/, double /*jitter_ms*/,
                              double /*bytes_per_second*/, std::uint64_t /*packets_lost*/,
                              double /*fraction_lost*/) {}
    virtual void Reserved14() {}
    virtual void OnMyCameraStats(std::uint64_t, double, double, std::uint64_t, double,
                                 unsigned /*width*/, unsigned /*height*/, unsigned /*fps*/,
                                 const char* /*quality_limitation_reason*/) {}
    virtual void Reserved16() {}
    virtual void OnMyScreenStats(std::uint64_t, double, double, std::uint64_t, double,
                                 unsigned /*width*/, unsigned /*height*/, unsigned /*fps*/,
                                 const char* /*quality_limitation_reason*/) {}
    virtual void Reserved18() {}
    virtual void OnPeerScreenStats(const char* /*id*/, std::uint64_t, double, double, std::uint64_t,
                                   double, unsigned /*width*/, unsigned /*height*/,
                                   unsigned /*fps*/) {}
    virtual void Reserved20() {}
    virtual void OnPeerCameraStats(const char* /*id*/, std::uint64_t, double, double, std::uint64_t,
                                   double, unsigned /*width*/, unsigned /*height*/,
                                   unsigned /*fps*/) {}
    virtual void Reserved22() {}
    virtual void OnGlobalMicStats(std::uint64_t, double, double, std::uint64_t, double) {}

   protected:
    ~Listener() = default;
  };

  OrvoSDKConference();
  OrvoSDKConference(const OrvoSDKConference&);
  OrvoSDKConference& operator=(const OrvoSDKConference&);
  virtual ~OrvoSDKConference();

  // Neither pointer is owned; either may be null.
  static ref_ptr<OrvoSDKConference> Make(Listener* listener, Callback* callback);

  // The client id of the last Join, "" before one.
  virtual const char* UserId() = 0;
  virtual UserInfoIterator Users() = 0;
  virtual ref_ptr<UserInfo> GetUser(const char* id) = 0;
  virtual OrvoSDKErrorCode Join(const char* name, const char* client_id, const char* user_token,
                                const char* room_token) = 0;
  // Its outcome always arrives as Callback::OnResult(Leave, code).
  virtual void Quit() = 0;
  virtual OrvoSDKErrorCode OpenMyMicrophone() = 0;
  virtual OrvoSDKErrorCode CloseMyMicrophone() = 0;
  // The media library's video source (required) and audio source (optional).
  virtual OrvoSDKErrorCode OpenMyScreen(RefCountInterface* video_source,
                                        RefCountInterface* audio_source) = 0;
  virtual OrvoSDKErrorCode CloseMyScreen() = 0;
  // Shows that participant's shared screen on the render object.
  virtual OrvoSDKErrorCode ShowScreen(const char* user_id, RefCountInterface* render) = 0;
  virtual OrvoSDKErrorCode HideScreen() = 0;
  virtual OrvoSDKErrorCode PauseScreen() = 0;
  virtual OrvoSDKErrorCode ResumeScreen() = 0;
};

}  // namespace velto
