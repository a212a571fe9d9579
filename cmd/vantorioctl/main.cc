// vantorioctl: the owner's administration tool.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "auth/auth.h"
#include "base/log.h"
#include "base/version.h"
#include "config/config.h"
#include "db/db.h"
#include "storage/store.h"

namespace {

// Printed to standard error, with exit status 1, for a missing or unknown command.
constexpr const char* kUsage =
    "usage:\n"
    "  vantorioctl set-password <username>   set (or reset) the admin password\n"
    "  vantorioctl check                     test the storage configuration\n"
    "  vantorioctl version\n"
    "  vantorioctl apply-update [-preflight] (run by vantorio-update.service, as root)\n";

// A double-quoted form of s with quotes, backslashes and control bytes escaped.
std::string Quote(const std::string& s) {
  // Bytes at or above 0x80 pass through unchanged because c is unsigned; for example, a"b followed
  // by a line feed becomes "a\"b\x0a" with the outer quotes added.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // Control bytes become a two-digit lowercase hex escape, so a tab prints as \x09.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Reads one line from standard input without echo, when it is a terminal.
vt::Result<std::string> readHidden(const char* prompt) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH also discards any input typed before the prompt appeared.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  // The old settings are restored before the read result is checked, so end of input never leaves
  // echo switched off.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // The user's Enter was not echoed, so a line feed is printed to keep the next output on its own
  // line.
  std::fputs("\n", stdout);
  if (!ok) return vt::Error::New("unexpected end of input");
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The new password: typed twice at a terminal, or one line from a pipe.
vt::Result<std::string> readPassword() {
  // From a pipe only one line is read and there is no confirmation; text that ends without a line
  // feed is rejected even if it is non-empty, and a trailing CR is stripped, so "secret\r\n"
  // yields "secret".
  if (!isatty(STDIN_FILENO)) {
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF) return vt::Error::New("unexpected end of input (no line feed)");
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
  }
  // At a terminal both entries must match exactly, and end of input on either one fails the whole
  // read.
  VT_ASSIGN_OR_RETURN(std::string first, readHidden("New password: "));
  VT_ASSIGN_OR_RETURN(std::string second, readHidden("Confirm password: "));
  if (first != second) return vt::Error::New("passwords did not match");
  return first;
}

int setPassword(int argc, char** argv) {
  using namespace vt;
  // Any arguments after the username are ignored.
  if (argc < 3) {
    std::fputs("usage: vantorioctl set-password <username>\n", stderr);
    return 1;
  }
  std::string username = argv[2];
  auto cfg = config::Load();
  if (!cfg) log::Fatal("config: {}", cfg.error());
  // The configuration and database are opened before the password is read, so setup errors appear
  // before the user types anything.
  auto db = db::DB::Open(cfg->DBPath);
  if (!db) log::Fatal("db: {}", db.error());
  auto password = readPassword();
  if (!password) log::Fatal("read password: {}", password.error());
  // The length is counted in bytes, not characters.
  if (password->size() < 8) log::Fatal("password must be at least 8 characters");
  auth::Service svc(cfg->SessionSecret, **db);
  if (auto r = svc.SetPassword(Context::Background(), username, *password); !r) {
    log::Fatal("set password: {}", r.error());
  }
  (void)(*db)->Close();
  // Quote escapes control bytes and quotes in the username from the command line before it is
  // printed.
  std::printf("Password set for %s. Any existing sessions have been invalidated.\n",
              Quote(username).c_str());
  return 0;
}

// Runs the storage self-test and prints one line per step.
int checkStorage() {
  using namespace vt;
  auto cfg = config::Load();
  if (!cfg) log::Fatal("config: {}", cfg.error());
  auto store = storage::Store::New(storage::FromAppConfig(*cfg));
  if (!store) log::Fatal("storage: {}", store.error());
  // One 120-second deadline covers all the storage steps together.
  Context ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(120));
  int status = 0;
  for (const auto& step : (*store)->Check(ctx)) {
    if (step.Err) {
      std::printf("FAIL  %s: %s\n", step.Step.c_str(), step.Err->c_str());
      // A failure sets the exit status, but the remaining steps are still printed.
      status = 1;
    } else {
      std::printf("ok    %s\n", step.Step.c_str());
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the command is empty and falls through to the usage text.
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "version" || command == "-version" || command == "--version") {
    std::printf("vantorioctl %.*s\n", static_cast<int>(vt::kVersion.size()), vt::kVersion.data());
    return 0;
  }
  if (command == "check") return checkStorage();
  if (command == "set-password") return setPassword(argc, argv);
  // The command is recognised but always refused with status 1.
  if (command == "apply-update") {
    std::fprintf(stderr, "vantorioctl: the %s command is not available in this build yet\n",
                 command.c_str());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 1;
}
