/*
 * Holds what a conversion's status window shows, namely rows, comments and caret, and passes the
 * user's cancel requests to the running work. PressCancel raises a flag that QueryCancel hands
 * over once; after the work has finished, the same button closes the window through PressOk. Two
 * free functions map the owner and a control to help numbers.
 */
#include "converter/core/status_model.h"

#include "converter/core/text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace fmconv {

namespace {

bool ValidRow(int row)
{
    return row >= 1 && row <= kStatusRows;
}

struct HelpPair {
    int control;
    int topic;
};

constexpr HelpPair kTavToRinexHelp[] = {
    {2, 104},    {1108, 95},  {1109, 96},  {1111, 98},  {1089, 103}, {1158, 103}, {1094, 105}, {1, 106},    {1159, 102},
    {1110, 97},  {1093, 95},  {1027, 96},  {1105, 97},  {1028, 98},  {1090, 102}, {1091, 102}, {1104, 102}, {1092, 102},
};
constexpr HelpPair kRinexToTavHelp[] = {
    {2, 104},    {1108, 99},  {1109, 100}, {1089, 103}, {1158, 103}, {1094, 105}, {1, 106},    {1159, 102},
    {1110, 101}, {1093, 99},  {1027, 100}, {1105, 101}, {1090, 102}, {1091, 102}, {1104, 102}, {1092, 102},
};

} // namespace

void StatusModel::SetRowLabel(int row, const std::string& label)
{
    if (ValidRow(row)) rows_[static_cast<std::size_t>(row - 1)].label = label;
}

void StatusModel::SetRow(int row, int percent, const std::string& name)
{
    if (!ValidRow(row)) return;
    StatusRow& r = rows_[static_cast<std::size_t>(row - 1)];
    r.name = name;
    // An empty name blanks the percentage as well, whatever percent holds.
    r.percent = name.empty() ? std::string() : FormatInt(percent, 3);
}

void StatusModel::ShowRow(int row, bool show)
{
    if (ValidRow(row)) rows_[static_cast<std::size_t>(row - 1)].shown = show;
}

void StatusModel::LayoutComments(int row)
{
    if (ValidRow(row)) commentsRow_ = row;
}

void StatusModel::AddComment(const std::string& line)
{
    comments_.push_back(line);
    const int count = static_cast<int>(comments_.size());
    if (count == 1) caret_ = 0;
    // The caret jumps to the newest line once the lines from it fill the view. With 5 visible
    // lines it stays at 0 until the fifth comment, moves to 4, and next moves to 8 at the ninth.
    if (caret_ + std::max(visibleLines_, 1) == count) caret_ = count - 1;
}

std::vector<std::string> StatusModel::LogLines() const
{
    std::vector<std::string> lines = logHeader_;
    lines.insert(lines.end(), comments_.begin(), comments_.end());
    return lines;
}

void StatusModel::PressCancel()
{
    if (finished_) PressOk();
    else cancel_ = true;
}

void StatusModel::PressOk()
{
    if (!finished_ || closed_) return;
    // Set before the callback runs, so a further press from inside it cannot report the closing
    // twice.
    closed_ = true;
    if (onClosed_) onClosed_();
}

bool StatusModel::QueryCancel()
{
    // Reading clears the flag, so a request is seen by one query only and the caller must act on
    // it.
    return std::exchange(cancel_, false);
}

bool StatusModel::QueryCancelAll()
{
    return std::exchange(cancelAll_, false);
}

int StatusHelpContext(int ownerKind, int explicitContext)
{
    // A non-zero explicit context wins. Otherwise owner kinds 0 to 3 have a context, and other
    // values give 0.
    if (explicitContext != 0) return explicitContext;
    constexpr int kContexts[] = {5000, 4000, 6000, 7000, 0, 0};
    return ownerKind >= 0 && ownerKind < 6 ? kContexts[ownerKind] : 0;
}

int StatusControlHelpTopic(int ownerKind, int controlId)
{
    const HelpPair* begin = nullptr;
    const HelpPair* end = nullptr;
    if (ownerKind == kOwnerTavToRinex) {
        begin = std::begin(kTavToRinexHelp);
        end = std::end(kTavToRinexHelp);
    } else if (ownerKind == kOwnerRinexToTav) {
        begin = std::begin(kRinexToTavHelp);
        end = std::end(kRinexToTavHelp);
    }
    // For other owners both pointers are null, an empty range, so the search ends at once and the
    // topic is 0.
    const HelpPair* hit = std::find_if(begin, end, [&](const HelpPair& p) { return p.control == controlId; });
    return hit != end ? hit->topic : 0;
}

} // namespace fmconv
