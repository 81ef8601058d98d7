/*
 * Builds archive bytes in memory by appending to one growing buffer. The constructor writes the
 * marker and main header; later headers also go through PutBlock, which lays out the common fields
 * and fills in the checksum, while packed data is appended raw. Nothing is reordered, so calls
 * must follow archive order: a header, its data, the next header, and the end block last.
 */
#include "datastore/rar_writer.h"

#include <libdeflate.h>

#include <ctime>
#include <stdexcept>

#include "datastore/archive_constants.h"
#include "datastore/file_source.h"

namespace datastore {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Appends a block header: CRC placeholder, then type, flags, size, then the body.
void PutBlock(std::vector<uint8_t>& out, uint8_t type, uint16_t flags,
              std::span<const uint8_t> body) {
  // The 7 counts the common fields: 2 bytes of CRC, 1 of type, 2 of flags and 2 of size. The size
  // field has 16 bits, so a longer header cannot be expressed.
  const size_t size = 7 + body.size();
  if (size > 0xFFFF) throw std::length_error("block header too long");
  const size_t start = out.size();
  Put16(out, 0);
  out.push_back(type);
  Put16(out, flags);
  Put16(out, static_cast<uint32_t>(size));
  out.insert(out.end(), body.begin(), body.end());
  // The checksum covers everything after its own two bytes, so the type, flags, size and body must
  // be in place first.
  const uint32_t crc = Crc32(out.data() + start + 2, size - 2);
  out[start] = uint8_t(crc);
  out[start + 1] = uint8_t(crc >> 8);
}

}  // namespace

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
  return libdeflate_crc32(crc, data, size);
}

RarWriter::RarWriter(uint16_t mainFlags) {
  bytes_.assign(std::begin(kMarker), std::end(kMarker));
  const uint8_t reserved[6] = {};
  PutBlock(bytes_, kMainHead, mainFlags, reserved);
}

void RarWriter::AddFile(const std::string& name, std::span<const uint8_t> data,
                        uint32_t fileTime) {
  if (data.size() > 0xFFFFFFFFu) throw std::length_error("file too large for the archive");
  RarEntry entry;
  entry.name = name;
  entry.packSize = entry.unpSize = static_cast<uint32_t>(data.size());
  entry.fileCrc = Crc32(data.data(), data.size());
  entry.fileTime = fileTime;
  AddHeader(entry);
  AddRaw(data);
}

void RarWriter::AddHeader(const RarEntry& entry) {
  std::vector<uint8_t> body;
  Put32(body, entry.packSize);
  Put32(body, entry.unpSize);
  body.push_back(entry.hostOs);
  Put32(body, entry.fileCrc);
  Put32(body, entry.fileTime);
  body.push_back(entry.unpVer);
  body.push_back(entry.method);
  Put16(body, static_cast<uint32_t>(entry.name.size()));
  Put32(body, entry.attributes);
  // These are the upper halves of the two sizes, zero because RarEntry holds 32-bit sizes.
  if (entry.flags & kFileLarge) {
    Put32(body, 0);
    Put32(body, 0);
  }
  body.insert(body.end(), entry.name.begin(), entry.name.end());
  body.insert(body.end(), entry.extra.begin(), entry.extra.end());
  PutBlock(bytes_, entry.type, static_cast<uint16_t>(entry.flags | kLongBlock), body);
}

void RarWriter::AddBlock(uint8_t type, uint16_t flags, std::span<const uint8_t> body) {
  PutBlock(bytes_, type, flags, body);
}

void RarWriter::AddRaw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void RarWriter::AddEnd() {
  const auto end = EndBlock();
  bytes_.insert(bytes_.end(), end.begin(), end.end());
}

std::vector<uint8_t> EndBlock() {
  std::vector<uint8_t> out;
  PutBlock(out, kEndArcHead, 0x4000, {});
  return out;
}

std::vector<uint8_t> MakeArchiveTail(std::vector<uint8_t> archive) {
  if (archive.size() > kMaxArchiveSize) throw std::length_error("archive too large for the trailer");
  // The trailer is added after scrambling and so stays outside the scrambled range. It encodes the
  // size without its own four bytes: a 1000-byte archive gives a trailer made from 1000 and a
  // result of 1004 bytes.
  Scramble(archive.data(), archive.size(), 0);
  Put32(archive, EncodeTrailer(static_cast<uint32_t>(archive.size())));
  return archive;
}

uint32_t DosTime(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  // Years count from 1980, so an earlier or unconvertible time becomes midnight on 1 January 1980.
  // Seconds are stored halved: 10 and 11 both become 5.
  if (!localtime_r(&t, &local) || local.tm_year < 80) return (1u << 21) | (1u << 16);
  return uint32_t(local.tm_year - 80) << 25 | uint32_t(local.tm_mon + 1) << 21 |
         uint32_t(local.tm_mday) << 16 | uint32_t(local.tm_hour) << 11 |
         uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
}

}  // namespace datastore
