/*
 * Checks and converts the texts of the met record editor. Opening turns a record into ten texts,
 * each field is checked on its own when it loses the focus, the day is then checked against year
 * and month, and OK reads the texts back into the record. The texts travel in MetField order, so
 * the enumeration, the opening texts and the reading back must change together.
 */
#include "converter/core/met_editor.h"

#include "converter/core/text.h"

namespace fmconv {

namespace {

struct IntRule {
    int low, high;
    bool emptyIsZero; // an empty field shows 0 without a beep
};

struct FloatRule {
    float low, high;
    int emptyWidth, emptyPrecision;   // how an empty field shows its 0
    int fixedWidth, fixedPrecision;   // how a corrected value is written
};

// The default row serves Minute and Second. Day allows 31 in any month here; CheckDayOfMonth
// narrows it afterwards.
IntRule IntRuleOf(MetField f)
{
    switch (f) {
    case MetField::Year: return {kMetFirstYear, kMetLastYear, false};
    case MetField::Month: return {1, 12, false};
    case MetField::Day: return {1, 31, false};
    case MetField::Hour: return {0, 23, true};
    default: return {0, 59, true};
    }
}

// The default row is that of DryTemperature, the one number field not named above.
FloatRule FloatRuleOf(MetField f)
{
    switch (f) {
    case MetField::Pressure: return {-10000.0f, 100000.0f, 6, 0, 6, 0};
    case MetField::RelativeHumidity: return {0.0f, 100.0f, 5, 1, 5, 1};
    case MetField::Zwet: return {-300.0f, 300.0f, 6, 1, 6, 1};
    default: return {-273.0f, 1000.0f, 6, 1, 6, 1};
    }
}

// Relies on the enumeration listing the integer fields first, with Second as the last of them.
bool IsIntField(MetField f)
{
    return static_cast<int>(f) <= static_cast<int>(MetField::Second);
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The plain four-year rule is exact from 1980 to 2037, as 2000 was a leap year. The month must
    // be 1 to 12, because it indexes the table.
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

} // namespace

FieldCheck CheckMetField(MetField field, std::string_view text)
{
    const std::string trimmed = TrimLeft(text);
    if (IsIntField(field)) {
        const IntRule r = IntRuleOf(field);
        if (r.emptyIsZero && trimmed.empty()) return {"0", false};
        const auto v = ScanInt(trimmed);
        // Text that is no number reads as 0, like an empty date field.
        const int value = v.value_or(0);
        // Testing v as well keeps text that is no number from passing as a valid 0: in Hour it is
        // rewritten as 0 with a beep, in Year as 1980.
        if (v && value >= r.low && value <= r.high) return {std::string(text), false};
        const int fixed = value < r.low ? r.low : (value > r.high ? r.high : value);
        return {FormatInt(fixed), true};
    }
    const FloatRule r = FloatRuleOf(field);
    if (trimmed.empty()) return {FormatFixed(0.0, r.emptyWidth, r.emptyPrecision), false};
    const auto v = ScanFloat(trimmed);
    if (!v) return {FormatFixed(0.0, r.emptyWidth, r.emptyPrecision), true};
    if (*v >= r.low && *v <= r.high) return {std::string(text), false};
    return {FormatFixed(*v < r.low ? r.low : r.high, r.fixedWidth, r.fixedPrecision), true};
}

FieldCheck CheckDayOfMonth(std::string_view yearText, std::string_view monthText, std::string_view dayText)
{
    const int year = ReadInt(yearText);
    const int month = ReadInt(monthText);
    const int day = ReadInt(dayText);
    // Values that make no usable date leave the day as typed, and this also guards the month
    // index. With 2023, 2 and 30 the check goes on and gives 28.
    if (year < kMetFirstYear || month < 1 || month > 12 || day < 1 || day > 31) return {std::string(dayText), false};
    const int last = DaysInMonth(year, month);
    if (day <= last) return {std::string(dayText), false};
    return {FormatInt(last), true};
}

std::array<std::string, kMetFieldCount> MetEditorTexts(const MetFields& v)
{
    return {FormatInt(v.year, 4),
            FormatInt(v.month, 2),
            FormatInt(v.day, 2),
            FormatInt(v.hour, 2),
            FormatInt(v.minute, 2),
            FormatInt(v.second, 2),
            FormatFixed(v.pressure, 6, 1),
            FormatFixed(v.dryTemperature, 5, 1),
            FormatFixed(v.relativeHumidity, 5, 1),
            FormatFixed(v.zwet, 5, 1)};
}

// The limits count sign and decimal point: -273.0 and -300.0 fill six characters, 100.0 fills
// five.
int MetFieldLimit(MetField field)
{
    switch (field) {
    case MetField::Year: return 4;
    case MetField::Pressure: return 7;
    case MetField::DryTemperature: return 6;
    case MetField::RelativeHumidity: return 5;
    case MetField::Zwet: return 6;
    default: return 3;
    }
}

// Applies no ranges of its own; it takes the texts as the field checks left them.
void MetEditorWriteBack(const std::array<std::string, kMetFieldCount>& texts, MetFields* v)
{
    // A field is read from at most 254 characters, as its buffer holds.
    auto text = [&](MetField f) { return std::string_view(texts[static_cast<int>(f)]).substr(0, 254); };
    v->year = ReadInt(text(MetField::Year));
    v->month = ReadInt(text(MetField::Month));
    v->day = ReadInt(text(MetField::Day));
    v->hour = ReadInt(text(MetField::Hour));
    v->minute = ReadInt(text(MetField::Minute));
    v->second = ReadInt(text(MetField::Second));
    auto number = [&](MetField f, float* out) {
        if (const auto n = ScanFloat(text(f))) *out = *n;
    };
    number(MetField::Pressure, &v->pressure);
    number(MetField::DryTemperature, &v->dryTemperature);
    number(MetField::RelativeHumidity, &v->relativeHumidity);
    number(MetField::Zwet, &v->zwet);
}

} // namespace fmconv
