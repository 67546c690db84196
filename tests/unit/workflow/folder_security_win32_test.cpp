// The protected descriptor as Windows itself reads it (under Wine, as far as
// Wine keeps it): valid, its SDDL, and a folder created with it read back.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <stdio.h>

#include <string>

#include "workflow/folder_security.h"

using namespace sfx;

namespace {

std::string Sddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  LPSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts, &text, nullptr))
    return "(" + std::to_string(GetLastError()) + ")";
  std::string out = text;
  LocalFree(text);
  return out;
}

TEST(ProtectedDescriptorWin32, TheSystemReadsWhatWasMeant) {
  PSECURITY_DESCRIPTOR d = (PSECURITY_DESCRIPTOR)ProtectedDescriptor;
  ASSERT_TRUE(IsValidSecurityDescriptor(d));
  EXPECT_EQ(GetSecurityDescriptorLength(d), DWORD(PROTECTED_DESCRIPTOR_SIZE));
  EXPECT_EQ(Sddl(d, DACL_SECURITY_INFORMATION), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  // The label through the system's ACL calls (Wine writes no SDDL for it).
  BOOL present = FALSE, defaulted = TRUE;
  PACL sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(d, &present, &sacl, &defaulted));
  ASSERT_TRUE(present && sacl);
  EXPECT_FALSE(defaulted);
  ASSERT_EQ(sacl->AceCount, 1);
  void *ace = nullptr;
  ASSERT_TRUE(GetAce(sacl, 0, &ace));
  SYSTEM_MANDATORY_LABEL_ACE *label = static_cast<SYSTEM_MANDATORY_LABEL_ACE *>(ace);
  EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(label->Mask, DWORD(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
  LPSTR sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(&label->SidStart, &sid));
  EXPECT_STREQ(sid, "S-1-16-12288");
  LocalFree(sid);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(d, &control, &revision));
  EXPECT_EQ(control & (SE_DACL_PROTECTED | SE_SACL_PROTECTED), SE_DACL_PROTECTED | SE_SACL_PROTECTED);
}

TEST(ProtectedDescriptorWin32, AFolderMadeWithItKeepsItsDacl) {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  std::string folder = std::string(base) + "sfx-protected-" + std::to_string(GetCurrentProcessId());
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, (LPVOID)ProtectedDescriptor, FALSE};
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), &attributes)) << GetLastError();
  HANDLE handle = CreateFileA(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  PSECURITY_DESCRIPTOR read = nullptr;
  PACL dacl = nullptr;
  DWORD status =
      GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &read);
  CloseHandle(handle);
  ASSERT_EQ(status, DWORD(ERROR_SUCCESS));
  std::string sddl = Sddl(read, DACL_SECURITY_INFORMATION);
  LocalFree(read);
  RemoveDirectoryA(folder.c_str());
  // Wine (8) keeps no descriptor given at creation: it reports its default
  // of SYSTEM and the user, and there is nothing more to read back. (Said,
  // not skipped: GTEST_SKIP ends the 32-bit test program under Wine.)
  if (sddl.find(";;;BA)") == std::string::npos && GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
    printf("note: Wine keeps no descriptor given at a folder's creation; it reports %s\n", sddl.c_str());
    return;
  }
  // Nothing of the temporary folder's own entries, only the two given.
  EXPECT_EQ(sddl, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_EQ(sddl.find(";;;BU)"), std::string::npos) << sddl;
  EXPECT_EQ(sddl.find(";;;WD)"), std::string::npos) << sddl;
}

}  // namespace

#endif
