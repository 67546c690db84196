// The protected temporary folder's security descriptor, read field by field
// as Windows reads a self-relative descriptor (natively, through the portable
// layer); under Wine the system's own calls read it (folder_security_win32).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/folder_security.h"

using namespace sfx;

namespace {

uint32_t U16(const BYTE *p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t U32(const BYTE *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

// A SID in its text form, "S-1-5-18"; `size` receives its length in bytes.
std::string SidText(const BYTE *sid, size_t *size) {
  uint64_t authority = 0;
  for (int i = 2; i < 8; i++) authority = authority << 8 | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  for (int i = 0; i < sid[1]; i++) text += "-" + std::to_string(U32(sid + 8 + 4 * i));
  *size = 8 + 4 * size_t(sid[1]);
  return text;
}

struct Ace {
  int type, flags;
  uint32_t mask;
  std::string sid;
};

// The ACEs of the ACL at `offset`, each checked to fill its declared size.
std::vector<Ace> ReadAcl(size_t offset) {
  const BYTE *acl = ProtectedDescriptor + offset;
  EXPECT_EQ(acl[0], 2) << "ACL revision";
  size_t size = U16(acl + 2), count = U16(acl + 4), at = 8;
  EXPECT_LE(offset + size, size_t(PROTECTED_DESCRIPTOR_SIZE));
  std::vector<Ace> aces;
  for (size_t i = 0; i < count; i++) {
    const BYTE *ace = acl + at;
    size_t aceSize = U16(ace + 2), sidSize = 0;
    Ace a{ace[0], ace[1], U32(ace + 4), SidText(ace + 8, &sidSize)};
    EXPECT_EQ(aceSize, 8 + sidSize) << "ACE " << i << " fills its size";
    aces.push_back(a);
    at += aceSize;
  }
  EXPECT_EQ(at, size) << "the ACEs fill the ACL";
  return aces;
}

TEST(ProtectedDescriptor, OnlySystemAndAdministratorsWriteAndTheLabelIsHigh) {
  const BYTE *d = ProtectedDescriptor;
  EXPECT_EQ(d[0], 1) << "revision";
  const uint32_t control = U16(d + 2);
  EXPECT_EQ(control & 0x8000, 0x8000u) << "self-relative";
  EXPECT_EQ(control & 0x0004, 0x0004u) << "DACL present";
  EXPECT_EQ(control & 0x0010, 0x0010u) << "SACL present";
  EXPECT_EQ(control & 0x1000, 0x1000u) << "DACL protected: nothing inherited from %TEMP%";
  EXPECT_EQ(control & 0x2000, 0x2000u) << "SACL protected";
  EXPECT_EQ(control & 0x0008, 0u) << "no default DACL";
  EXPECT_EQ(U32(d + 4), 0u) << "no owner: the creator's";
  EXPECT_EQ(U32(d + 8), 0u) << "no group";
  ASSERT_NE(U32(d + 12), 0u);
  ASSERT_NE(U32(d + 16), 0u);

  // Full control (FILE_ALL_ACCESS) for exactly SYSTEM and Administrators,
  // both inherited by files (OI) and folders (CI) below.
  std::vector<Ace> dacl = ReadAcl(U32(d + 16));
  ASSERT_EQ(dacl.size(), 2u);
  const char *sids[] = {"S-1-5-18", "S-1-5-32-544"};
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(dacl[i].type, 0) << "access allowed";
    EXPECT_EQ(dacl[i].flags, 0x03) << "object and container inherit, not inherit-only";
    EXPECT_EQ(dacl[i].mask, 0x001F01FFu);
    EXPECT_EQ(dacl[i].sid, sids[i]);
  }
  // The mandatory label: High, no write up, inherited.
  std::vector<Ace> sacl = ReadAcl(U32(d + 12));
  ASSERT_EQ(sacl.size(), 1u);
  EXPECT_EQ(sacl[0].type, 0x11) << "SYSTEM_MANDATORY_LABEL_ACE";
  EXPECT_EQ(sacl[0].flags, 0x03);
  EXPECT_EQ(sacl[0].mask, 1u) << "SYSTEM_MANDATORY_LABEL_NO_WRITE_UP";
  EXPECT_EQ(sacl[0].sid, "S-1-16-12288");
}

#ifndef _WIN32
TEST(ProtectedDescriptor, NativelyNoFolderIsProtected) { EXPECT_EQ(TempFolderSecurity(), nullptr); }
#endif

}  // namespace
