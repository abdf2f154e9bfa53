#pragma once

// The field rules of the meteorological record editor: what each field shows
// when the editor opens, how a field is corrected when it loses the focus,
// and how the fields are written back.  A correction asks for a beep.

#include "converter/core/header_data.h"

#include <array>
#include <string>
#include <string_view>

namespace fmconv {

enum class MetField { Year, Month, Day, Hour, Minute, Second, Pressure, DryTemperature, RelativeHumidity, Zwet };
inline constexpr int kMetFieldCount = 10;

// Years the editor takes: from 1980 to the last whole year the 32-bit time
// holds.
inline constexpr int kMetFirstYear = 1980;
inline constexpr int kMetLastYear = 2037;

// The text of a field after its check; beep when it was corrected.
struct FieldCheck {
    std::string text;
    bool beep = false;
};

// The check of a field leaving the focus: a value inside its range keeps the
// text as typed; an out-of-range value becomes the nearer end.
FieldCheck CheckMetField(MetField field, std::string_view text);
// The day-of-month check that follows the year, month and day checks: a day
// beyond the month's length becomes that length.
FieldCheck CheckDayOfMonth(std::string_view yearText, std::string_view monthText, std::string_view dayText);

// Texts of the ten fields (in MetField order) when the editor opens, and the
// most characters each field takes.
std::array<std::string, kMetFieldCount> MetEditorTexts(const MetFields& values);
int MetFieldLimit(MetField field);
// OK: integers are read as atoi reads them; a number field whose text is not a
// number leaves its value unchanged.
void MetEditorWriteBack(const std::array<std::string, kMetFieldCount>& texts, MetFields* values);

} // namespace fmconv
