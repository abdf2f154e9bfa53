#pragma once

// The state of a batch's "Conversion status" dialog without its window: six
// progress rows, the comment list with its caret, the Cancel / Cancel All
// requests and the finished state.  One operation per message of the status
// protocol; everything here runs on the UI thread (workers reach it through a
// Dispatcher).

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace fmconv {

inline constexpr int kStatusRows = 6;

// Owner kinds: the page that opened the dialog.
enum StatusOwner : int {
    kOwnerRinexToTav = 0,
    kOwnerTavToRinex = 1,
    kOwnerRinexToKelo = 2,
    kOwnerKeloToRinex = 3,
    kOwnerTavToKelo = 4,
    kOwnerKeloToTav = 5,
};

struct StatusRow {
    std::string label;
    std::string name;
    std::string percent; // "%3d" of the percentage, or empty
    bool shown = true;
};

class StatusModel {
public:
    StatusModel() = default;

    void SetOwnerKind(int kind) { ownerKind_ = kind; }
    int OwnerKind() const { return ownerKind_; }
    // Called once when the user dismisses the finished dialog (OK, or Cancel
    // once finished); the owner page drops the dialog then.
    void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    // Rows are 1..6; other rows are ignored.
    void SetRowLabel(int row, const std::string& label);
    // The name, and the percentage unless the name is empty, which empties
    // the percent cell.
    void SetRow(int row, int percent, const std::string& name);
    void ShowRow(int row, bool show);
    // Moves the comments up into the place of a row (1..6); 0 before.
    void LayoutComments(int row);
    int CommentsRow() const { return commentsRow_; }
    const StatusRow& Row(int row) const { return rows_.at(static_cast<std::size_t>(row - 1)); }

    // Appends a line; the caret follows the newest line while it stands one
    // page of lines before the end.
    void AddComment(const std::string& line);
    const std::vector<std::string>& Comments() const { return comments_; }
    // The view tells how many lines the list shows and where the user put
    // the caret.
    void SetVisibleLines(int lines) { visibleLines_ = lines; }
    void SetCaret(int index) { caret_ = index; }
    int Caret() const { return caret_; }

    void SetLogHeader(std::vector<std::string> lines) { logHeader_ = std::move(lines); }
    // What a log write appends: the header lines, then the comments.
    std::vector<std::string> LogLines() const;

    // The buttons.  Cancel once the batch has finished acts as OK.
    void PressCancel();
    void PressCancelAll() { cancelAll_ = true; }
    void PressOk();
    // The worker's queries: the flag, cleared by reading it.
    bool QueryCancel();
    bool QueryCancelAll();

    // The batch is over: OK shown, Cancel and Cancel All hidden.
    void Finish() { finished_ = true; }
    bool Finished() const { return finished_; }
    bool Closed() const { return closed_; }

private:
    std::array<StatusRow, kStatusRows> rows_;
    std::vector<std::string> comments_;
    std::vector<std::string> logHeader_;
    std::function<void()> onClosed_;
    int ownerKind_ = -1;
    int commentsRow_ = 0;
    int visibleLines_ = 1;
    int caret_ = -1;
    bool cancel_ = false;
    bool cancelAll_ = false;
    bool finished_ = false;
    bool closed_ = false;
};

// F1 help context of the dialog: explicit when not 0, else the owner kind's.
int StatusHelpContext(int ownerKind, int explicitContext = 0);
// Help topic of a control for right-click help; 0 when the owner kind has no
// table or the table has no entry for the control.
int StatusControlHelpTopic(int ownerKind, int controlId);

} // namespace fmconv
