/*
 * FlagSet keeps registered flags as a name, a kind and an untyped pointer to the caller's
 * variable; Parse walks the arguments, looks each flag up with Find and converts and stores its
 * value with Set, stopping at the first positional. A failure leaves its text in error_ and
 * returns kError; Usage lists the flags with defaults captured at registration.
 */
#include "base/flags.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vt {

void FlagSet::Bool(std::string name, bool* target, std::string help) {
  // The default text is taken from the target's value now; an empty text (false here, "" or 0
  // below) makes Usage omit "(default ...)".
  flags_.push_back({std::move(name), Kind::kBool, target, std::move(help), *target ? "true" : ""});
}

void FlagSet::String(std::string name, std::string* target, std::string help) {
  flags_.push_back({std::move(name), Kind::kString, target, std::move(help),
                    target->empty() ? "" : fmt::format("\"{}\"", *target)});
}

void FlagSet::Int(std::string name, int64_t* target, std::string help) {
  flags_.push_back({std::move(name), Kind::kInt, target, std::move(help),
                    *target == 0 ? "" : std::to_string(*target)});
}

// Linear search in registration order; with duplicate names the first registration wins.
FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool FlagSet::Set(Flag& flag, const std::string& value) {
  switch (flag.kind) {
    case Kind::kBool:
      if (value == "true" || value == "1" || value == "t" || value == "TRUE" || value == "True") {
        *static_cast<bool*>(flag.target) = true;
      } else if (value == "false" || value == "0" || value == "f" || value == "FALSE" ||
                 value == "False") {
        *static_cast<bool*>(flag.target) = false;
      } else {
        error_ = fmt::format("invalid boolean value \"{}\" for -{}", value, flag.name);
        return false;
      }
      return true;
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = value;
      return true;
    case Kind::kInt: {
      int64_t v = 0;
      const char* end = value.data() + value.size();
      // from_chars takes a leading '-' but not '+', so one '+' is skipped: "+5" stores 5, while
      // "+" alone leaves an empty range and fails. Overflow gives result_out_of_range and fails
      // too.
      auto [ptr, ec] = std::from_chars(value.data() + (value.starts_with('+') ? 1 : 0), end, v);
      // ptr != end rejects trailing text such as "10x".
      if (value.empty() || ec != std::errc() || ptr != end) {
        error_ = fmt::format("invalid value \"{}\" for -{}: not an integer", value, flag.name);
        return false;
      }
      *static_cast<int64_t*>(flag.target) = v;
      return true;
    }
  }
  return false;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  // Both are reset so one FlagSet can be parsed again; after an error rest_ stays empty.
  rest_.clear();
  error_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and any argument not starting with '-' count as positional and end the flags.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the flags
      ++i;
      break;
    }
    std::string body = arg.substr(dashes);
    // Rejects forms such as "---x", "-=1" and "--=1".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      error_ = fmt::format("bad flag syntax: {}", arg);
      return Outcome::kError;
    }
    std::string name = body, value;
    bool has_value = false;
    // Split at the first '=', so "-name=a=b" gives the value "a=b".
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // Help is checked only after lookup, so a registered flag named "h" or "help" takes
      // precedence.
      if (name == "h" || name == "help") return Outcome::kHelp;
      error_ = fmt::format("flag provided but not defined: -{}", name);
      return Outcome::kError;
    }
    // A boolean never consumes the next argument: "-version false" sets true and "false" becomes
    // the first positional.
    if (flag->kind == Kind::kBool) {
      if (!Set(*flag, has_value ? value : "true")) return Outcome::kError;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error_ = fmt::format("flag needs an argument: -{}", name);
        return Outcome::kError;
      }
      // The next argument is taken even if it starts with '-', so "-keep -2" sets -2.
      value = args[++i];
    }
    if (!Set(*flag, value)) return Outcome::kError;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = fmt::format("usage of {}:\n", program_);
  for (const auto& f : flags_) {
    std::string kind = f.kind == Kind::kInt ? " int" : f.kind == Kind::kString ? " string" : "";
    out += fmt::format("  -{}{}\n    \t{}", f.name, kind, f.help);
    if (!f.default_text.empty()) out += fmt::format(" (default {})", f.default_text);
    out += "\n";
  }
  return out;
}

void ParseFlagsOrExit(FlagSet& flags, int argc, char** argv) {
  // argv[0] is skipped; the guard keeps argc 0 from building a range that starts past argv's end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::kOk:
      return;
    case FlagSet::Outcome::kHelp:
      std::fputs(flags.Usage().c_str(), stderr);
      std::exit(0);
    case FlagSet::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", flags.Error().c_str(), flags.Usage().c_str());
      std::exit(2);
  }
}

}  // namespace vt
