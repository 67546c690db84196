// The headers of a Windows program file, as far as both programs read them:
// the stub, to find where a package signed after packing keeps its
// certificate table (archive/central_directory.cpp), and sfxpack, to read and
// rebuild a stub's resources (packer/pe_resources.h names the fields only it
// uses). Offsets in bytes from the start of each structure. Plain #defines,
// which the stub's modules and the packer share.
#pragma once

// DOS header: the 32-bit field at 0x3C (e_lfanew) says where the signature stands.
#define PE_OFFSET_FIELD 0x3C
// "PE\0\0", read as a little-endian 32-bit value; the COFF file header follows it.
#define PE_SIGNATURE 0x00004550u
#define PE_SIGNATURE_SIZE 4
#define COFF_HEADER_SIZE 20
#define PE_OPTIONAL_HEADER_AT (PE_SIGNATURE_SIZE + COFF_HEADER_SIZE)  // from the signature
// Optional header: its first 16-bit field tells PE32 (i686) from PE32+
// (x86_64), which differ in where the data directories begin. The count of
// directories, 32 bits, stands just before them.
#define PE32_MAGIC 0x10B
#define PE32_PLUS_MAGIC 0x20B
#define PE32_DIRECTORIES_AT 96
#define PE32_PLUS_DIRECTORIES_AT 112
#define PE_DIRECTORY_COUNT_SIZE 4
// A data directory: an address (for the certificate table, a file offset), then a size.
#define PE_DIRECTORY_SIZE 8
#define PE_DIRECTORY_SIZE_FIELD 4
#define PE_CERTIFICATE_DIRECTORY 4
