/*
 * Runs command lines through the shell for the tests and makes the files and bytes they work on.
 * Runs of sfxpack and of wrestool both go through Shell, with Quote keeping each argument a single
 * word. Shell names its capture files by process id alone, so calls within one process must not
 * overlap.
 */
#include "packer_support.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace packer_test {

std::string FixtureStub(int bits) {
  std::string p = std::string(PACKER_FIXTURES) + (bits == 64 ? "/stub_x86_64.exe" : "/stub_i686.exe");
  return test::Exists(p) ? p : std::string();
}

std::string Quote(const std::string &s) {
  std::string q = "'";
  // A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Outcome Shell(const std::string &command) {
  std::string base = std::filesystem::temp_directory_path().string() + "/sfxpack-run-" + std::to_string(getpid());
  // The parentheses make the redirections cover the whole command, even a pipeline or a list.
  std::string full = "(" + command + ") >" + base + ".out 2>" + base + ".err";
  Outcome r;
  int status = system(full.c_str());
  // A command line that did not exit normally gives -1, which no real exit status equals.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = test::ReadFileBytes(base + ".out");
  r.err = test::ReadFileBytes(base + ".err");
  remove((base + ".out").c_str());
  remove((base + ".err").c_str());
  return r;
}

Outcome Sfxpack(const std::vector<std::string> &args, const std::string &environment) {
  // The environment text goes in unquoted so that the shell reads it as assignments; callers quote
  // the values.
  std::string line = environment + (environment.empty() ? "" : " ") + SFXPACK_BINARY;
  for (const std::string &a : args) line += " " + Quote(a);
  return Shell(line);
}

void MakeFile(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  test::WriteFileBytes(path, bytes);
}

std::string TextBytes(size_t n, unsigned seed) {
  static const char *const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "archive ", "stub ", "entry "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  // The last word may overshoot n, so the text is cut to exactly n bytes.
  s.resize(n);
  return s;
}

std::string RandomBytes(size_t n, unsigned seed) {
  // The standard fixes mt19937's sequence, so a seed gives the same bytes with every library.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = char(rng());
  return s;
}

std::string ExtractResource(const std::string &exe, int type, int name) {
  Outcome r = Shell("wrestool -x --raw -t" + std::to_string(type) + " -n" + std::to_string(name) + " " + Quote(exe));
  // A failed extraction and an empty resource both come back as an empty string.
  return r.exitCode == 0 ? r.out : std::string();
}

}  // namespace packer_test
