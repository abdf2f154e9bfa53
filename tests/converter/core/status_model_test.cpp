/*
 * Checks the state that a conversion status display reads back: file rows, comment lines and their
 * caret, button presses, log text and help numbers. The tests set a StatusModel up through its
 * setters and button methods and read it through its getters; they share no model. Order of calls
 * matters for the buttons, because Finish changes what a press does. The help numbers come from
 * two free functions that need no model.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/core/status_model.h"

namespace converter_core_status_model_tests {

namespace {

using namespace fmconv;

TEST(ConverterStatusModel, RowShowsNameAndPercentInThreeColumns)
{
    struct Case {
        int percent;
        const char* name;
        const char* shown;
    };
    // The percent is padded on the left to three characters, so 7 becomes two spaces and a 7. A
    // row with an empty name shows no percent, although 55 was passed.
    const Case cases[] = {{7, "BSITEA10.182", "  7"}, {0, "x", "  0"}, {100, "x", "100"}, {55, "", ""}};
    for (const Case& c : cases) {
        StatusModel m;
        m.SetRow(3, c.percent, c.name);
        EXPECT_EQ(m.Row(3).name, c.name);
        EXPECT_EQ(m.Row(3).percent, c.shown) << c.percent << " " << c.name;
    }
    // Rows outside 1..6 change nothing.
    StatusModel m;
    for (int row : {0, 7, -1}) {
        m.SetRow(row, 50, "x");
        m.SetRowLabel(row, "x");
        m.ShowRow(row, false);
        m.LayoutComments(row);
    }
    for (int row = 1; row <= kStatusRows; ++row) {
        EXPECT_EQ(m.Row(row).name, "");
        EXPECT_EQ(m.Row(row).label, "");
        EXPECT_TRUE(m.Row(row).shown);
    }
    // 0 means that no row holds the comments; the out-of-range LayoutComments calls must leave it
    // so.
    EXPECT_EQ(m.CommentsRow(), 0);
    m.SetRowLabel(6, "W file");
    m.ShowRow(2, false);
    m.LayoutComments(2);
    EXPECT_EQ(m.Row(6).label, "W file");
    EXPECT_FALSE(m.Row(2).shown);
    EXPECT_EQ(m.CommentsRow(), 2);
}

TEST(ConverterStatusModel, CaretFollowsANewPageOfLinesUntilTheUserMovesIt)
{
    StatusModel m;
    m.SetVisibleLines(4);
    std::vector<int> carets;
    for (int n = 1; n <= 10; ++n) {
        m.AddComment("line " + std::to_string(n));
        carets.push_back(m.Caret());
    }
    // The 4th, 7th and 10th lines bring the caret to the end.
    EXPECT_EQ(carets, (std::vector<int>{0, 0, 0, 3, 3, 3, 6, 6, 6, 9}));
    // Six more lines pass the 13th and 16th, where a following caret would have moved again. Empty
    // comments still count as lines.
    m.SetCaret(0);
    for (int n = 0; n < 6; ++n) m.AddComment("");
    EXPECT_EQ(m.Caret(), 0);
    EXPECT_EQ(m.Comments().size(), 16u);
}

TEST(ConverterStatusModel, ButtonsAndQueries)
{
    StatusModel m;
    int closed = 0;
    m.SetOnClosed([&] { ++closed; });
    // Two clicks before a query count once; the query clears.
    m.PressCancel();
    m.PressCancel();
    m.PressCancelAll();
    EXPECT_TRUE(m.QueryCancel());
    EXPECT_FALSE(m.QueryCancel());
    EXPECT_TRUE(m.QueryCancelAll());
    EXPECT_FALSE(m.QueryCancelAll());
    // OK is hidden while the batch runs.
    m.PressOk();
    EXPECT_FALSE(m.Closed());
    m.Finish();
    // Once finished, Cancel acts as OK, and the owner hears of it once.
    m.PressCancel();
    EXPECT_TRUE(m.Closed());
    // The press after Finish closed the model and was not kept as a cancel request.
    EXPECT_FALSE(m.QueryCancel());
    m.PressOk();
    m.PressCancel();
    EXPECT_EQ(closed, 1);
}

TEST(ConverterStatusModel, LogLinesAreTheHeaderThenTheComments)
{
    StatusModel m;
    m.AddComment("c1");
    // The header is set after c1 and still comes out first, so it is held apart from the comments.
    m.SetLogHeader({"h1", "h2"});
    m.AddComment("c2");
    EXPECT_EQ(m.LogLines(), (std::vector<std::string>{"h1", "h2", "c1", "c2"}));
}

TEST(ConverterStatusModel, HelpContextsAndTopics)
{
    struct Context {
        int owner, explicitContext, context;
    };
    // An explicit context wins over the owner's own: {1, 77} gives 77, not 4000.
    for (const Context& c : {Context{0, 0, 5000}, {1, 0, 4000}, {2, 0, 6000}, {3, 0, 7000}, {4, 0, 0}, {5, 0, 0},
                             {-1, 0, 0}, {6, 0, 0}, {1, 77, 77}})
        EXPECT_EQ(StatusHelpContext(c.owner, c.explicitContext), c.context) << c.owner;
    struct Topic {
        int owner, control, topic;
    };
    // The topic depends on the pair: control 1108 gives 95 for owner 1, 99 for owner 0 and none
    // for owner 2.
    for (const Topic& t : {Topic{1, 1108, 95}, {1, 1111, 98}, {1, 1092, 102}, {1, 2, 104}, {0, 1108, 99},
                           {0, 1105, 101}, {0, 1111, 0}, {0, 1028, 0}, {1, 1185, 0}, {2, 1108, 0}, {-1, 1, 0}})
        EXPECT_EQ(StatusControlHelpTopic(t.owner, t.control), t.topic) << t.owner << " " << t.control;
}

} // namespace

}  // namespace converter_core_status_model_tests
