// QVUUID: plain 16-byte value. Platform-free; built into velmor.dll and natively.
#define VELMOR_QVUUID_REFERENCE_EQUALITY
#include "velmor/qvuuid.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

constexpr size_t kUuidBytes = sizeof(DbUuid_t);
constexpr int kHashBytes = 4;  // one 32-bit little-endian word
// 12, so the four bytes read end at byte 15.
constexpr int kLastHashOffset = static_cast<int>(kUuidBytes) - kHashBytes;
// Keeping bits at 31 or below keeps the mask shift under the 32-bit width.
constexpr int kMaxHashBits = 31;
constexpr int kBitsPerByte = 8;

}  // namespace

// Callers rely on the layout: the identifier is the record, nothing more.
static_assert(sizeof(DbUuid_t) == 16);
static_assert(sizeof(QVUUID) == sizeof(DbUuid_t));
static_assert(std::is_standard_layout_v<QVUUID>);

QVUUID::QVUUID() : uuid_{} {}
QVUUID::QVUUID(const QVUUID& other) : uuid_(other.uuid_) {}
QVUUID::QVUUID(const DbUuid_t& uuid) : uuid_(uuid) {}
QVUUID::~QVUUID() = default;

bool QVUUID::isNull() const {
  for (unsigned char b : uuid_.bytes) {
    if (b != 0) return false;
  }
  return true;
}

void QVUUID::setNull() { uuid_ = DbUuid_t{}; }

unsigned long QVUUID::getHaschVal(int offset, int bits) const {
  if (offset < 0 || offset > kLastHashOffset || bits < 1 || bits > kMaxHashBits) return 0;
  std::uint32_t value = 0;
  // Bytes are read from the highest down, so byte offset ends least significant. Bytes 01 02 03 04
  // at offset give 0x04030201; with bits 8, the result is 0x01.
  for (int i = kHashBytes - 1; i >= 0; --i) {
    value = (value << kBitsPerByte) | uuid_.bytes[offset + i];
  }
  const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
  return value & mask;
}

bool QVUUID::operator==(QVUUID& other) const { return std::memcmp(uuid_.bytes, other.uuid_.bytes, kUuidBytes) == 0; }
bool QVUUID::operator==(const QVUUID& other) const {
  return std::memcmp(uuid_.bytes, other.uuid_.bytes, kUuidBytes) == 0;
}
bool QVUUID::operator!=(const QVUUID& other) const { return !(*this == other); }
bool QVUUID::operator<(const QVUUID& other) const { return std::memcmp(uuid_.bytes, other.uuid_.bytes, kUuidBytes) < 0; }
bool QVUUID::operator>(const QVUUID& other) const { return std::memcmp(uuid_.bytes, other.uuid_.bytes, kUuidBytes) > 0; }
// Non-const, so it cannot be applied to a const QVUUID.
bool QVUUID::operator!() { return isNull(); }

QVUUID& QVUUID::operator=(const QVUUID& other) {
  uuid_ = other.uuid_;
  return *this;
}

QVUUID::operator DbUuid_t*() { return &uuid_; }
DbUuid_t* QVUUID::dbuuid() { return &uuid_; }

void QVUUID::toBytes(unsigned char*& out) const {
  // On allocation failure out is null and nothing is copied; otherwise the caller owns the block
  // and must release it with delete[].
  out = new (std::nothrow) unsigned char[kUuidBytes];
  if (out) std::memcpy(out, uuid_.bytes, kUuidBytes);
}

void QVUUID::fromBytes(const unsigned char* in) {
  // Exactly 16 bytes are read from in, so the caller must supply at least that many.
  if (in) std::memcpy(uuid_.bytes, in, kUuidBytes);
}
