#include "speech_daemon.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "system/signals.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Whether something accepts connections on the Unix socket at `path`.
bool accepts(const fs::path& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
         0;
}

}  // namespace

NullSoundCard::NullSoundCard(Pace pace) : home_(dir_.path() / "home") {
  fs::create_directories(home_);
  // The card's one format is the plug device's to convert to; what is played
  // goes to the null device, and also to the recording. ALSA's file plugin
  // would empty a plain file each time a voice opens the device.
  fs::path script = sourceDir() / "tests" / "null_sound_card.py";
  std::string file = "|/usr/bin/python3 " + script.string() +
                     (pace == Pace::Instant ? " --instant " : " ") +
                     recording().string() + " " + playTimes().string();
  dir_.write("home/.asoundrc",
             "pcm.!default {\n"
             "  type plug\n"
             "  slave { pcm \"tweetvox_card\"; rate 22050; channels 1; format S16_LE }\n"
             "}\n"
             "pcm.tweetvox_card {\n"
             "  type file\n"
             "  slave.pcm \"null\"\n"
             "  file \"" +
                 file +
                 "\"\n"
                 "  format \"raw\"\n"
                 "}\n");
}

std::size_t NullSoundCard::playedBytesOnceQuiet(double seconds) const {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto size = [this] {
    std::error_code missing;
    std::uintmax_t bytes = fs::file_size(recording(), missing);
    return missing ? std::uintmax_t{0} : bytes;
  };
  std::uintmax_t last = size();
  auto lastChange = Clock::now();
  while (Clock::now() < deadline &&
         Clock::now() - lastChange < std::chrono::milliseconds(250)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (std::uintmax_t now = size(); now != last) {
      last = now;
      lastChange = Clock::now();
    }
  }
  return static_cast<std::size_t>(last);
}

PrivateSpeechDaemon::PrivateSpeechDaemon() {
  fs::path conf = dir_.path() / "conf";
  fs::create_directories(conf / "modules");
  fs::create_directories(dir_.path() / "log");
  dir_.write("conf/speechd.conf",
             "LogLevel 3\n"
             "LogDir \"" +
                 (dir_.path() / "log").string() +
                 "\"\n"
                 "AudioOutputMethod \"alsa\"\n"
                 "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                 "DefaultModule espeak-ng\n"
                 "DefaultLanguage \"en\"\n");
  dir_.write("conf/modules/espeak-ng.conf", "");

  auto program = findOnPath("speech-dispatcher");
  if (!program) {
    throw std::runtime_error(
        "speech-dispatcher is not installed; scripts/install-deps test installs it");
  }
  fs::path socket = dir_.path() / "speechd.sock";
  auto child = Child::spawn(
      ProcessSpec{.Program = *program,
                  // In the foreground, so that the daemon is this child. Should
                  // the test die before it can end the daemon, the daemon ends
                  // once no client has been connected for half a minute.
                  .Args = {"--run-single", "--timeout", "30", "--config-dir",
                           conf.string(), "--socket-path", socket.string(), "--log-dir",
                           (dir_.path() / "log").string()},
                  .Environment = environmentWith({"HOME=" + card_.home().string()})});
  if (!child)
    throw std::runtime_error("cannot start speech-dispatcher: " + child.error());
  daemon_.emplace(std::move(child.value()));
  // The test's own daemon is no voice: a termination the test sends a
  // program is not for it.
  unlistChild(daemon_->pid());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(socket)) {
    if (daemon_->hasEnded() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("speech-dispatcher did not start; its log: " +
                               readFile(dir_.path() / "log" / "speech-dispatcher.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivateSpeechDaemon::~PrivateSpeechDaemon() {
  // The daemon's process group holds its modules and the sound card too.
  if (daemon_) {
    daemon_->signal(SIGTERM);
    (void)daemon_->wait();
  }
}

StandInSpeechDaemon::StandInSpeechDaemon(std::string then, int after,
                                         double secondsPerMessage, std::string user) {
  fs::path socket = dir_.path() / "speechd.sock";
  std::vector<std::string> args = {
      (sourceDir() / "tests" / "fake_speech_daemon.py").string(),
      socket.string(),
      "--log",
      (dir_.path() / "received").string(),
      "--seconds",
      std::to_string(secondsPerMessage),
      "--after",
      std::to_string(after),
      "--then",
      then};
  if (!user.empty()) args.insert(args.end(), {"--user", user});
  auto child = Child::spawn(ProcessSpec{
      .Program = "/usr/bin/python3", .Args = args, .Stderr = ChildStream::Inherit});
  if (!child) throw std::runtime_error("cannot start the stand-in daemon: " + child.error());
  daemon_.emplace(std::move(child.value()));
  unlistChild(daemon_->pid());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(socket)) {
    if (daemon_->hasEnded() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the stand-in daemon did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

StandInSpeechDaemon::~StandInSpeechDaemon() {
  if (daemon_) {
    daemon_->signal(SIGKILL);
    (void)daemon_->wait();
  }
}

std::string StandInSpeechDaemon::address() const {
  return "unix_socket:" + (dir_.path() / "speechd.sock").string();
}

std::string StandInSpeechDaemon::received() const {
  std::error_code missing;
  if (!fs::exists(dir_.path() / "received", missing)) return "";
  return readFile(dir_.path() / "received");
}

std::string PrivateSpeechDaemon::address() const {
  return "unix_socket:" + (dir_.path() / "speechd.sock").string();
}

}  // namespace testing_support
