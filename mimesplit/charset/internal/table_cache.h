// Lookup tables of the single-byte sets, built from their upper halves on
// first use and kept for the life of the process; safe from any thread.
// Internal to the charset module (not installed). Every id passed here must
// be a single-byte set of the enumeration (IsSingleByteCharset); the tables
// are indexed by id.
#pragma once

#include <array>
#include <cstdint>

#include <mimesplit/charset/charset.h>

namespace mimesplit {

// For every 16-bit code, the byte the single-byte target writes it as: the
// code itself below 0x80, else 0x80 + the lowest index of the target's table
// holding it, else "_". 64 KiB per target.
const uint8_t* ReverseMapOf(TCharsetId target);

// For every byte of a single-byte source, the byte of a single-byte target.
// Every byte below 0x80 maps to itself, which the whole-text conversions
// count on to copy runs of ASCII as they stand.
using TByteMap = std::array<uint8_t, 256>;
const TByteMap& ByteMapOf(TCharsetId source, TCharsetId target);

// The byte map applied to two bytes at once (the first byte in the low half
// of the index and of the entry). 128 KiB per pair.
const uint16_t* PairMapOf(TCharsetId source, TCharsetId target);

}  // namespace mimesplit
