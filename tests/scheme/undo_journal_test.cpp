// The undo journal without widgets: sequences of steps against a page that only records
// what it is told to destroy and make again.
#include "scheme/UndoJournal.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// A page of elements by id; each element is the text of its record.
class FakePage : public UndoJournal::Host {
public:
    void DestroyElement(uint64_t id) override
    {
        ASSERT_TRUE(elements.count(id)) << "destroyed twice or never made: " << id;
        elements.erase(id);
        log += "-" + std::to_string(id);
    }
    void RestoreElement(const QByteArray &record, uint64_t id) override
    {
        ASSERT_FALSE(elements.count(id)) << "made twice: " << id;
        elements[id] = record;
        log += "+" + std::to_string(id);
    }
    // The page's own operations, each followed by its journal step as the frame does it.
    void Create(UndoJournal &j, uint64_t id, const QByteArray &record)
    {
        elements[id] = record;
        j.Add(UndoJournal::Created, id, record);
    }
    void Remove(UndoJournal &j, uint64_t id)
    {
        j.Add(UndoJournal::Removed, id, elements.at(id));
        elements.erase(id);
    }
    std::map<uint64_t, QByteArray> elements;
    std::string log;
};

}  // namespace

TEST(UndoJournal, HundredAndOneCreations)
{
    UndoJournal j;
    FakePage page;
    for (uint64_t id = 1; id <= 101; ++id)
        page.Create(j, id, "element " + QByteArray::number(qulonglong(id)));
    EXPECT_EQ(j.Count(), 100);
    EXPECT_EQ(j.Pos(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(j.Undo(page));
    EXPECT_FALSE(j.Undo(page)) << "a further undo does nothing";
    ASSERT_EQ(page.elements.size(), 1u);
    EXPECT_EQ(page.elements.begin()->first, 101u) << "the unrecorded 101st stays";
    // The 100th went first, the 1st last.
    EXPECT_EQ(page.log.substr(0, 8), "-100-99-");
    EXPECT_EQ(page.log.substr(page.log.size() - 4), "-2-1");
}

TEST(UndoJournal, UndoAndRedoByKind)
{
    struct Case {
        const char *name;
        UndoJournal::Kind kind;
        bool presentAfterStep;  // is the element there once the operation is done
    };
    const Case cases[] = {
        {"creation", UndoJournal::Created, true},
        {"removal", UndoJournal::Removed, false},
        {"duplication", UndoJournal::Duplicated, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UndoJournal j;
        FakePage page;
        page.elements[7] = "state at the step";
        j.Add(c.kind, 7, page.elements[7]);
        if (!c.presentAfterStep)
            page.elements.erase(7);
        ASSERT_TRUE(j.Undo(page));
        EXPECT_EQ(page.elements.count(7) == 1, !c.presentAfterStep);
        EXPECT_FALSE(j.Undo(page));
        ASSERT_TRUE(j.Redo(page));
        EXPECT_EQ(page.elements.count(7) == 1, c.presentAfterStep);
        if (c.presentAfterStep) {
            EXPECT_EQ(page.elements[7], "state at the step");
        }
        EXPECT_FALSE(j.Redo(page)) << "nothing left to redo";
    }
}

TEST(UndoJournal, StepsFollowAnElementMadeAgain)
{
    // Created, removed (undo brings it back under the same id), then the creation undone:
    // the element destroyed is the one the removal's undo made.
    UndoJournal j;
    FakePage page;
    page.Create(j, 1, "created");
    page.elements[1] = "moved later";
    page.Remove(j, 1);
    ASSERT_TRUE(j.Undo(page));
    EXPECT_EQ(page.elements.at(1), "moved later") << "a removal comes back as it was just before";
    ASSERT_TRUE(j.Undo(page));
    EXPECT_TRUE(page.elements.empty());
    ASSERT_TRUE(j.Redo(page));
    EXPECT_EQ(page.elements.at(1), "created") << "a redone creation comes back as it was created";
    ASSERT_TRUE(j.Redo(page));
    EXPECT_TRUE(page.elements.empty());
    EXPECT_EQ(page.log, "+1-1+1-1");
}

TEST(UndoJournal, NewStepDropsTheUndoneOnes)
{
    UndoJournal j;
    FakePage page;
    page.Create(j, 1, "a");
    page.Create(j, 2, "b");
    page.Create(j, 3, "c");
    ASSERT_TRUE(j.Undo(page));
    ASSERT_TRUE(j.Undo(page));
    page.Create(j, 4, "d");
    EXPECT_EQ(j.Count(), 2);
    EXPECT_EQ(j.Pos(), 2);
    EXPECT_FALSE(j.Redo(page)) << "the undone creations of 2 and 3 are gone";
    ASSERT_TRUE(j.Undo(page));
    ASSERT_TRUE(j.Undo(page));
    EXPECT_TRUE(page.elements.empty());
    EXPECT_FALSE(j.Undo(page));
}

TEST(UndoJournal, FullJournalTakesStepsAgainAfterUndo)
{
    UndoJournal j;
    FakePage page;
    for (uint64_t id = 1; id <= 100; ++id)
        page.Create(j, id, "x");
    page.elements[101] = "y";
    EXPECT_FALSE(j.Add(UndoJournal::Created, 101, "y"));
    ASSERT_TRUE(j.Undo(page));
    EXPECT_TRUE(j.Add(UndoJournal::Duplicated, 101, "y")) << "the undone step made room";
    EXPECT_EQ(j.Count(), 100);
    j.Reset();
    EXPECT_EQ(j.Count(), 0);
    EXPECT_FALSE(j.Undo(page));
}
