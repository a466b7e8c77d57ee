// One installer attempt: download into an owner-only folder, check every
// signature, run the installer up to three times, record the outcome.
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pelora_update/app.h"
#include "pelora_update/download.h"
#include "pelora_update/installer_files.h"
#include "pelora_update/late_workers.h"
#include "pelora_update/message_texts.h"
#include "pelora_update/shell_execute.h"
#include "pelora_update/signature_verifier.h"
#include "pelora_update/system_ids.h"
#include "pelora_update_contract/registry_layout.h"
#include "platform/internet/internet.h"

namespace pelora::updater {
namespace {

namespace net = platform::internet;
namespace values = update_contract::values;
namespace kind = install_result_kind;

// The value the shared exit code holds until the worker reports. It is not 0, so a worker that has
// not finished never counts as a success.
constexpr std::uint32_t kStillActive = 259;
constexpr int kInstallerRuns = 3;

// Only a folder path of some length is ever removed.
void RemoveFolder(InstallerFolder& folder) {
  // The handles are closed before the tree is deleted.
  folder.Close();
  if (folder.path().string().size() > 5) DeletePathRecursive(folder.path());
}

// Loops until every byte is written, because write may take only part of a span. A signal
// interruption is retried, and any other error returns false.
bool WriteAll(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Order: status first, then the message, then (only when asked) the failed trial for the back-off,
// and finally the log record.
void CPeloraUpdateApp::ReportInstallFailure(const InstallResult& result, int message_number,
                                            bool record_failed_trial) {
  SetUpdateStatus({"failed", 0, server_version, result});
  SetUpdateMessage(ErrorMessageText(message_number));
  if (record_failed_trial) RecordFailedTrial();
  LogInstallResult(server_version, installed_version, result);
}

// True only when the worker finishes within worker_wait with exit code 0. A worker still running
// is counted as a failure here, even though it may later succeed and record that itself.
bool CPeloraUpdateApp::DownloadAndExecuteInstaller(InstallerKind installer) {
  installer_kind_text = installer == InstallerKind::Diff ? "diff installer" : "full installer";
  SendLog("Begin of DownloadAndExecuteInstaller", installer_kind_text);
  SetUpdateStatus({"downloading", 0, server_version, InstallResult::Success()});
  download_url = installer == InstallerKind::Diff ? diff_installer_url : full_installer_url;

  // The worker runs on its own copy of this object: a worker that outlives
  // the wait then shares no state with the next attempt.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::uint32_t exit_code = kStillActive;
  };
  // The copy's late_workers_ is dropped, so a worker never holds or joins the main object's list
  // of late workers.
  auto worker_app = std::make_shared<CPeloraUpdateApp>(*this);
  worker_app->late_workers_.reset();
  // Held through shared_ptr by both threads, so the Outcome lives on whichever side ends last.
  auto outcome = std::make_shared<Outcome>();
  std::thread worker([worker_app, outcome] {
    const std::uint32_t code = worker_app->InstallerWorker();
    std::lock_guard lock(outcome->mutex);
    outcome->exit_code = code;
    outcome->done = true;
    outcome->ended.notify_all();
  });
  bool done = false;
  std::uint32_t exit_code = kStillActive;
  {
    std::unique_lock lock(outcome->mutex);
    // With a predicate, wait_for ignores spurious wakeups and returns whether `done` became true
    // within worker_wait.
    done = outcome->ended.wait_for(lock, worker_wait, [&] { return outcome->done; });
    exit_code = outcome->exit_code;
  }
  if (done) {
    worker.join();
    // Only a finished worker's progress is copied back; a late worker keeps its own.
    progress = worker_app->progress;
  } else {
    if (!late_workers_) late_workers_ = std::make_shared<LateWorkers>();
    // The thread is parked instead of detached, so InitInstance can join it before the run ends.
    late_workers_->Add(std::move(worker));
  }
  const bool succeeded = done && exit_code == 0;
  SendLog("End of DownloadAndExecuteInstaller", succeeded ? "success" : "failure");
  return succeeded;
}

// Runs on the copied object. It returns 1 when the temporary folder fails, 2 on network failures,
// 3 for the later failures and 0 once installed; each failure is reported before returning.
std::uint32_t CPeloraUpdateApp::InstallerWorker() {
  const auto temp = GetTempPathText();
  if (!temp) {
    ReportInstallFailure({kind::kNoTempPath, 0, "", 0}, 0, false);
    return 1;
  }
  InstallerFolder folder;
  // A fresh GUID text under the temporary path gives each attempt a folder name of its own; Create
  // fails if that name already exists.
  if (!folder.Create(*temp + NewGuidText())) {
    ReportInstallFailure({kind::kNoTempFolder, 0, "", 0}, 0, false);
    return 1;
  }
  const std::filesystem::path installer = folder.installer_path();

  auto session = net::Session::open("pelora_update");
  if (!session) {
    RemoveFolder(folder);
    // The network layer's error code becomes the result's system_error_code, which SystemErrorText
    // turns into text.
    ReportInstallFailure({kind::kNetwork, 0, "", session.error()}, 0, false);
    return 2;
  }
  auto response = net::open_url(*session, download_url);
  if (!response) {
    RemoveFolder(folder);
    ReportInstallFailure({kind::kNetwork, 0, "", response.error()}, 0, false);
    return 2;
  }
  const std::int64_t announced = ParseAnnouncedLength(response->content_length_text());

  const int file = folder.CreateInstallerFile();
  if (file < 0) {
    RemoveFolder(folder);
    ReportInstallFailure({kind::kNoInstallerFile, 0, "", 0}, 1, false);
    return 3;
  }
  const DownloadOutcome download = DownloadBody(
      [&](std::span<char> into) -> std::optional<std::size_t> {
        auto got = response->read(into);
        if (!got) return std::nullopt;
        return *got;
      },
      [&](std::span<const char> bytes) { return WriteAll(file, bytes); }, announced, progress,
      [&](std::int32_t now) {
        // While downloading, progress runs from 0 to 50 under the "installing" status; the later
        // half is the install.
        SetUpdateStatus({"installing", now, server_version, InstallResult::Success()});
      });
  // Seal closes the write handle in every case, so `file` must not be used after this line.
  const bool sealed = folder.Seal(file);
  // Replacing the response with an error value means the open response object is no longer held
  // during verification and installation.
  response = pelora::unexpected(net::ErrorCode{0});
  progress = 50;
  SetUpdateStatus({"installing", 50, server_version, InstallResult::Success()});

  // An announced length of 0 covers both a missing and an unreadable header. Example: 5000
  // announced but 4096 written fails. A negative length can never match the unsigned count.
  if (download.write_failed || !sealed || announced == 0 ||
      static_cast<std::int64_t>(download.downloaded) != announced) {
    RemoveFolder(folder);
    ReportInstallFailure({kind::kIncompleteDownload, 0, "", 0}, 4, true);
    return 3;
  }

  // Read through the held handle: what is checked is what runs.
  std::string message;
  SignatureVerifier verifier(installer, AcceptedSignerNames(), message, folder.sealed_fd());
  if (!verifier.VerifyAllSignatures()) {
    RemoveFolder(folder);
    ReportInstallFailure({kind::kSignature, 0, message, 0}, 2, false);
    return 3;
  }

  // channel_switch is always appended, even when empty. The system-level and global switches are
  // added only when they apply.
  std::string parameters = "--update --verbose-logging " + channel_switch;
  if (!system_level_switch.empty()) parameters += " " + system_level_switch;
  if (IsGlobalCode()) parameters += " --global-version";

  std::uint32_t last_exit_code = kInstallerNotStarted;
  bool installed = false;
  // Up to three runs, with retry_pause after each failed run, the last one included.
  for (int run = 1; run <= kInstallerRuns; ++run) {
    // A file that is no longer the verified one is never started.
    const auto code = folder.StillSealed()
                          ? RunAndWait(installer, parameters, folder.path())
                          : std::optional<std::uint32_t>();
    // A run that was refused because the file changed, or that gave no code, counts as
    // kInstallerNotStarted.
    last_exit_code = code.value_or(kInstallerNotStarted);
    if (last_exit_code == 0) {
      installed = true;
      break;
    }
    std::this_thread::sleep_for(retry_pause);
  }
  // The folder is removed whether or not the install succeeded.
  RemoveFolder(folder);

  if (!installed) {
    ReportInstallFailure({kind::kInstallerFailed, last_exit_code, "", 0}, 3, true);
    return 3;
  }
  SetUpdateStatus({"updated", 100, server_version, InstallResult::Success()});
  SetUpdateMessage(kUpdatedMessageText);
  // Clearing the failure count and the last trial lifts the back-off that InitInstance checks.
  RegWriteDword(UpdaterHive(), clients_key, values::kFailures, 0);
  RegWriteDword(UpdaterHive(), clients_key, values::kLastTrial, 0);
  progress = 100;
  LogInstallResult(server_version, installed_version, InstallResult::Success());
  return 0;
}

}  // namespace pelora::updater
