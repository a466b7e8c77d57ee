// The bridge from the core's C records to the conference: the delegates own
// the records the core holds, the proxies copy each call and post it to the
// run loop, and the posted task reaches the conference on the host's thread
// unless the conference is gone by then.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvo_client_binding.h"
#include "orvo_sdk/orvo_sdk_error.h"
#include "top/orvo_sdk/src/user_summarizer.h"

namespace orvo_sdk {

// The conference's side of the outcomes.
class OrvoCallbackInner {
 public:
  // Conference implements both this and OrvoListenerInner, and each proxy holds a Conference as
  // its inner.
  virtual ~OrvoCallbackInner() = default;
  // Conference moves the handle out of the reference, so a handle still there afterwards was not
  // taken; it is left untouched while quitting. users replaces the whole user map.
  virtual void OnJoined(std::shared_ptr<OrvoConference>& conference, const UserList& users,
                        velto::OrvoSDKErrorCode code) = 0;
  // For OrvoOperation_Leave the conference drops its handle and users before telling the host;
  // other operations are only passed on.
  virtual void OnResult(OrvoOperation operation, velto::OrvoSDKErrorCode code) = 0;
};

// The conference's side of the events, in the order of the C listener record.
class OrvoListenerInner {
 public:
  virtual ~OrvoListenerInner() = default;
  // The core's code reaches the host after FromErrorCodeRs has converted it.
  virtual void OnTerminate(ErrorCodeRs code) = 0;
  // Replaces the user map from users; the host's listener gets no call for this event.
  virtual void OnRecovered(const UserList& users) = 0;
  // Adds the user only when the id is absent; the host is told either way.
  virtual void OnUserJoined(const std::string& id, const std::string& name) = 0;
  virtual void OnUserLeft(const std::string& id) = 0;
  // Updates the stored video state and layer count of a known user; an unknown id is logged and
  // still passed to the host.
  virtual void OnPeerNormalStateUpdated(const std::string& id, OrvoSdkRemoteDeviceState state,
                                        unsigned layers) = 0;
  // has_audio false also clears that user's talking flag.
  virtual void OnPeerAudioStateUpdated(const std::string& id, bool has_audio) = 0;
  // rect is taken by non-const reference; the conference copies it into the user's record, so an
  // empty optional clears a stored rectangle.
  virtual void OnPeerScreenStateUpdated(const std::string& id, OrvoSdkRemoteDeviceState state,
                                        bool has_audio, unsigned layers,
                                        std::optional<OrvoSdkRectangle>& rect) = 0;
  virtual void OnMyCameraUpdate(OrvoSdkMediaConnectState state) = 0;
  virtual void OnMyMicrophoneUpdate(OrvoSdkMediaConnectState state) = 0;
  virtual void OnMyScreenUpdate(OrvoSdkMediaConnectState state) = 0;
  // The flag is stored on the user only while a host listener is set.
  virtual void OnPeerTalkingState(const std::string& id, bool talking) = 0;
  virtual void OnMyTalkingState(bool talking) = 0;
  virtual void OnMyMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                            double fraction) = 0;
  virtual void OnMyCameraStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                               double fraction, unsigned width, unsigned height, unsigned fps,
                               const std::string& reason) = 0;
  virtual void OnMyScreenStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                               double fraction, unsigned width, unsigned height, unsigned fps,
                               const std::string& reason) = 0;
  virtual void OnPeerScreenStats(const std::string& id, std::uint64_t rtt, double jitter,
                                 double rate, std::uint64_t lost, double fraction, unsigned width,
                                 unsigned height, unsigned fps) = 0;
  virtual void OnPeerCameraStats(const std::string& id, std::uint64_t rtt, double jitter,
                                 double rate, std::uint64_t lost, double fraction, unsigned width,
                                 unsigned height, unsigned fps) = 0;
  virtual void OnGlobalMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                                double fraction) = 0;
};

// Posting side of the outcomes. Any thread may call it; only the host's
// thread reads or clears the back-pointer.
class OrvoCallbackInnerProxy : public std::enable_shared_from_this<OrvoCallbackInnerProxy> {
 public:
  // The pointer is not owned. The conference creates its proxies with itself as inner and detaches
  // them first thing in its destructor.
  explicit OrvoCallbackInnerProxy(OrvoCallbackInner* inner) : inner_(inner) {}
  // Tasks already posted then find no inner and drop their outcome.
  void Detach() { inner_ = nullptr; }

  // Takes the core's raw handle and a C array of count summaries; the inner OnJoined receives them
  // as a shared handle and a UserList.
  void OnJoined(OrvoConference* conference, const OrvoUserSummarizer* users, unsigned count,
                velto::OrvoSDKErrorCode code);
  // Conference::Quit also calls this directly, so a refused or failed leave reaches the host
  // through the run loop too.
  void OnResult(OrvoOperation operation, velto::OrvoSDKErrorCode code);

 private:
  // Null after Detach.
  OrvoCallbackInner* inner_;
};

// Event counterpart of OrvoCallbackInnerProxy, with one method per OrvoListenerInner event; ids
// and texts arrive as string_view and reach the inner side as std::string.
class OrvoListenerInnerProxy : public std::enable_shared_from_this<OrvoListenerInnerProxy> {
 public:
  // The conference passes itself here too; Join hands this one proxy to each new ListenerDelegate.
  explicit OrvoListenerInnerProxy(OrvoListenerInner* inner) : inner_(inner) {}
  void Detach() { inner_ = nullptr; }

  // Called by the listener record's functions only.
  // Posts `deliver`, which gets the conference's listener part when it is
  // still there.
  template <class F>
  void Deliver(F deliver);

  void OnTerminate(ErrorCodeRs code);
  // users points at count summaries; the inner side gets them as one UserList.
  void OnRecovered(const OrvoUserSummarizer* users, unsigned count);
  void OnUserJoined(std::string_view id, std::string_view name);
  void OnUserLeft(std::string_view id);
  void OnPeerNormalStateUpdated(std::string_view id, OrvoSdkRemoteDeviceState state,
                                unsigned layers);
  void OnPeerAudioStateUpdated(std::string_view id, bool has_audio);
  void OnPeerScreenStateUpdated(std::string_view id, OrvoSdkRemoteDeviceState state, bool has_audio,
                                unsigned layers, std::optional<OrvoSdkRectangle>& rect);
  void OnMyCameraUpdate(OrvoSdkMediaConnectState state);
  void OnMyMicrophoneUpdate(OrvoSdkMediaConnectState state);
  void OnMyScreenUpdate(OrvoSdkMediaConnectState state);
  void OnPeerTalkingState(std::string_view id, bool talking);
  void OnMyTalkingState(bool talking);
  void OnMyMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                    double fraction);
  void OnMyCameraStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                       double fraction, unsigned width, unsigned height, unsigned fps,
                       std::string_view reason);
  void OnMyScreenStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                       double fraction, unsigned width, unsigned height, unsigned fps,
                       std::string_view reason);
  void OnPeerScreenStats(std::string_view id, std::uint64_t rtt, double jitter, double rate,
                         std::uint64_t lost, double fraction, unsigned width, unsigned height,
                         unsigned fps);
  void OnPeerCameraStats(std::string_view id, std::uint64_t rtt, double jitter, double rate,
                         std::uint64_t lost, double fraction, unsigned width, unsigned height,
                         unsigned fps);
  void OnGlobalMicStats(std::uint64_t rtt, double jitter, double rate, std::uint64_t lost,
                        double fraction);

 private:
  // Null after Detach, in which case Deliver's task gets no listener part.
  OrvoListenerInner* inner_;
};

// Owns the C callback record handed to the core; counted by the record's
// add_ref and release, deleted at 0.
class CallbackDelegate {
 public:
  // Holding the proxy keeps it alive for as long as the core keeps this delegate, even after the
  // conference has dropped its own pointer.
  explicit CallbackDelegate(std::shared_ptr<OrvoCallbackInnerProxy> proxy);
  virtual ~CallbackDelegate() = default;
  CallbackDelegate(const CallbackDelegate&) = delete;
  CallbackDelegate& operator=(const CallbackDelegate&) = delete;

  // Conference copies this record into a local before each core call and passes the copy's
  // address.
  const OrvoCallbackDelegate& record() const { return record_; }
  // user_data is the delegate itself, as Conference passes it; Release deletes the delegate when
  // count_ falls to 0.
  static void AddRef(void* user_data);
  static void Release(void* user_data);

 private:
  // Starts at 0; the conference takes the first reference right after new and gives it back in its
  // destructor.
  std::atomic<std::int32_t> count_{0};
  OrvoCallbackDelegate record_;
  std::shared_ptr<OrvoCallbackInnerProxy> proxy_;
};

// Listener counterpart of CallbackDelegate; Join makes a new one for each attempt and keeps its
// own reference only across orvo_sdk_join.
class ListenerDelegate {
 public:
  explicit ListenerDelegate(std::shared_ptr<OrvoListenerInnerProxy> proxy);
  virtual ~ListenerDelegate() = default;
  ListenerDelegate(const ListenerDelegate&) = delete;
  ListenerDelegate& operator=(const ListenerDelegate&) = delete;

  const OrvoListenerDelegate& record() const { return record_; }
  static void AddRef(void* user_data);
  static void Release(void* user_data);

 private:
  struct Events;

  // Join's AddRef makes this 1; if the core took no reference, Join's Release brings it back to 0
  // and deletes the delegate.
  std::atomic<std::int32_t> count_{0};
  OrvoListenerDelegate record_;
  // Keeps the listener proxy alive while the core holds this delegate.
  std::shared_ptr<OrvoListenerInnerProxy> proxy_;
};

}  // namespace orvo_sdk
