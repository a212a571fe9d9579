// Command-line flags in the usual single-dash form: "-name", "--name",
// "-name=value" and, for non-boolean flags, "-name value". Parsing stops at
// the first argument that is not a flag, or after "--"; what remains is
// available from Args().
//
// Thread safety: none; use on the main thread during start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Registers a flag; target keeps its current value as the default.
  void Bool(std::string name, bool* target, std::string help);
  void String(std::string name, std::string* target, std::string help);
  void Int(std::string name, int64_t* target, std::string help);

  enum class Outcome {
    kOk,
    kHelp,   // -h or -help was given: the caller prints Usage() and exits 0
    kError,  // Error() says why: the caller prints it with Usage() and exits 2
  };
  Outcome Parse(const std::vector<std::string>& args);

  const std::vector<std::string>& Args() const { return rest_; }
  const std::string& Error() const { return error_; }
  // "usage of <program>:" and one line per flag, in registration order.
  std::string Usage() const;

 private:
  enum class Kind { kBool, kString, kInt };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string help;
    std::string default_text;
  };
  Flag* Find(const std::string& name);
  bool Set(Flag& flag, const std::string& value);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::string error_;
};

// Runs Parse and handles its outcomes the usual way: usage on standard error
// and exit status 0 for help, the error and usage and exit status 2 for a bad
// flag. Returns only on success.
void ParseFlagsOrExit(FlagSet& flags, int argc, char** argv);

}  // namespace vt
