/*
 * Fills and clamps both option records by walking their key tables: each entry's field variant is
 * visited, and the member's type selects the handling for a letter, a satellite set or a number.
 * The correction letters are overlaid separately, by position rather than by key.
 */
#include "vrs/vrs_options.h"

#include <cstring>
#include <type_traits>

namespace {

// The scalar fields have no initializers of their own, so one without a table entry would stay
// indeterminate.
template <class Record, std::size_t N>
void SetDefaults(Record& record, const std::array<VrsOptionKey<Record>, N>& keys)
{
    for (const VrsOptionKey<Record>& key : keys) {
        std::visit(
            [&](auto member) {
                using T = typename VrsOptionMember<decltype(member)>::type;
                if constexpr (std::is_same_v<T, char>) {
                    record.*member = key.defaultLetter;
                } else if constexpr (std::is_same_v<T, VrsSatSet>) {
                    record.*member = VrsSatSet();
                } else {
                    record.*member = static_cast<T>(key.defaultValue);
                }
            },
            key.field);
    }
}

template <class Record>
void ClampField(char& letter, const VrsOptionKey<Record>& key)
{
    letter = AcceptedLetter(letter, key.letters).value_or(key.defaultLetter);
}

template <class Record>
void ClampField(VrsSatSet& sats, const VrsOptionKey<Record>& key)
{
    // With the range 0 to 55, index 55 stays and 56 upwards is removed.
    for (int id = 0; id < kVrsSatCount; ++id)
        if (id < key.min || id > key.max) sats.Remove(id);
}

// The key tables guarantee that every range fits its field type.
template <class T, class Record>
void ClampField(T& value, const VrsOptionKey<Record>& key)
{
    // std::uint8_t is a type distinct from char, so snr0 is clamped here as a number: 200 becomes
    // 90. A double holds every 32-bit integer exactly, so values in range come back unchanged.
    value = static_cast<T>(ClampToRange(static_cast<double>(value), key.min, key.max));
}

template <class Record, std::size_t N>
void ClampRecord(Record& record, const std::array<VrsOptionKey<Record>, N>& keys)
{
    for (const VrsOptionKey<Record>& key : keys)
        std::visit([&](auto member) { ClampField(record.*member, key); }, key.field);
}

}  // namespace

VrsOptions::VrsOptions() { SetDefaults(*this, kVrsOptionKeys); }

FltOptions::FltOptions() { SetDefaults(*this, kFltOptionKeys); }

void ClampVrsOptions(VrsOptions& options) { ClampRecord(options, kVrsOptionKeys); }

void ClampFltOptions(FltOptions& options) { ClampRecord(options, kFltOptionKeys); }

// Both blocks must hold ten characters: a '\0' in src skips its position but does not end the
// loop.
void ApplyCorrectionOptions(char* dst, const char* src)
{
    if (dst == nullptr || src == nullptr) return;
    static constexpr const char* kAccepted[kCorrectionSwitchCount] = {"YN", "YN", "YN", "YN", "YNP",
                                                                       "YN", "NSA", "YN", "YN", "YN"};
    // strchr also matches the terminator, so without the first test a '\0' would be stored as a
    // letter. Case counts here: 'y' leaves dst as it was.
    for (int i = 0; i < kCorrectionSwitchCount; ++i)
        if (src[i] != '\0' && std::strchr(kAccepted[i], src[i]) != nullptr) dst[i] = src[i];
}
