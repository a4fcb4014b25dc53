#pragma once

// The undo journal of the active scheme page: up to 100 steps, each the creation, removal
// or duplication of one element with the element's page record at that moment. Records
// stay in memory. Steps name their element by a stable id: an element destroyed by undo
// or redo and made again from its record keeps its id, so later steps find it.

#include <QByteArray>
#include <cstdint>
#include <vector>

class UndoJournal {
public:
    enum Kind { Created = 1, Removed = 2, Duplicated = 3 };
    static constexpr int kCapacity = 100;

    // What undo and redo do to the page.
    class Host {
    public:
        virtual ~Host() = default;
        virtual void DestroyElement(uint64_t id) = 0;
        // Makes the element again from its record, with this id.
        virtual void RestoreElement(const QByteArray &record, uint64_t id) = 0;
    };

    struct Step {
        Kind kind;
        uint64_t element;
        QByteArray record;
    };

    void Reset();
    // Records a step; false (nothing recorded) when the journal is full. Steps undone and
    // not redone are dropped first.
    bool Add(Kind kind, uint64_t element, const QByteArray &record);
    // Take back the last step in effect / redo the next undone one; false when there is none.
    bool Undo(Host &host);
    bool Redo(Host &host);

    int Count() const { return int(steps_.size()); }
    int Pos() const { return pos_; }
    const Step &At(int index) const { return steps_[size_t(index)]; }

private:
    std::vector<Step> steps_;
    int pos_ = 0;  // steps 0 .. pos_-1 are in effect
};
