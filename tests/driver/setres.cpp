// Replaces resources of a Windows program in place, for assembling test
// packages until the packer can do it:
//   setres EXE config HEXBYTES     the configuration record (type 50, name 1)
//   setres EXE config-file FILE    the same, from a file's bytes
//   setres EXE string ID TEXT      one string-table entry (its block is rebuilt)
// Several edits may be given in one call, each as its own group of arguments.
// String-table blocks: block id/16+1 holds 16 length-prefixed UTF-16 strings;
// the block's other strings are read from the program first and kept.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string &hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back((unsigned char)std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

std::wstring Widen(const std::string &text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &out[0], n);
  return out;
}

// The 16 strings of block `block` as the program holds them now.
std::vector<std::wstring> ReadBlock(HMODULE module, UINT block) {
  std::vector<std::wstring> strings(16);
  HRSRC found = FindResourceExW(module, (LPCWSTR)RT_STRING, MAKEINTRESOURCEW(block), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!found) found = FindResourceW(module, MAKEINTRESOURCEW(block), (LPCWSTR)RT_STRING);
  if (!found) return strings;
  const WORD *p = static_cast<const WORD *>(LockResource(LoadResource(module, found)));
  DWORD size = SizeofResource(module, found) / 2;
  const WORD *end = p + size;
  for (int i = 0; i < 16 && p < end; ++i) {
    WORD length = *p++;
    strings[i].assign(reinterpret_cast<const wchar_t *>(p), length);
    p += length;
  }
  return strings;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fputs("usage: setres EXE (config HEX | config-file FILE | string ID TEXT)...\n", stderr);
    return 64;
  }
  const char *exe = argv[1];
  std::vector<unsigned char> config;
  bool haveConfig = false;
  std::map<UINT, std::vector<std::wstring>> blocks;
  HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "setres: cannot read %s (%lu)\n", exe, GetLastError());
    return 1;
  }
  for (int i = 2; i < argc;) {
    std::string kind = argv[i];
    if (kind == "config" && i + 1 < argc) {
      config = FromHex(argv[i + 1]);
      haveConfig = true;
      i += 2;
    } else if (kind == "config-file" && i + 1 < argc) {
      std::ifstream in(argv[i + 1], std::ios::binary);
      config.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      haveConfig = true;
      i += 2;
    } else if (kind == "string" && i + 2 < argc) {
      UINT id = (UINT)std::strtoul(argv[i + 1], nullptr, 10);
      UINT block = id / 16 + 1;
      if (!blocks.count(block)) blocks[block] = ReadBlock(module, block);
      blocks[block][id % 16] = Widen(argv[i + 2]);
      i += 3;
    } else {
      std::fprintf(stderr, "setres: bad argument %s\n", argv[i]);
      return 64;
    }
  }
  FreeLibrary(module);

  HANDLE update = BeginUpdateResourceA(exe, FALSE);
  if (!update) {
    std::fprintf(stderr, "setres: BeginUpdateResource failed (%lu)\n", GetLastError());
    return 1;
  }
  WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  if (haveConfig && !UpdateResourceA(update, MAKEINTRESOURCEA(50), MAKEINTRESOURCEA(1), language, config.data(), (DWORD)config.size())) {
    std::fprintf(stderr, "setres: config update failed (%lu)\n", GetLastError());
    return 1;
  }
  for (auto &entry : blocks) {
    std::vector<WORD> data;
    for (const std::wstring &s : entry.second) {
      data.push_back((WORD)s.size());
      for (wchar_t c : s) data.push_back((WORD)c);
    }
    // Replace the block in the language the stub carries it in.
    WORD stringLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    if (!UpdateResourceA(update, RT_STRING, MAKEINTRESOURCEA(entry.first), stringLanguage, data.data(), (DWORD)(data.size() * 2))) {
      std::fprintf(stderr, "setres: string block update failed (%lu)\n", GetLastError());
      return 1;
    }
  }
  if (!EndUpdateResourceA(update, FALSE)) {
    std::fprintf(stderr, "setres: EndUpdateResource failed (%lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
