/*
 * Moves a cursor over the recorded steps: undo reverses the step before it and steps back, and
 * redo steps forward and replays that step.
 */
#include "scheme/UndoJournal.h"

void UndoJournal::Reset()
{
    steps_.clear();
    pos_ = 0;
}

bool UndoJournal::Add(Kind kind, uint64_t element, const QByteArray &record)
{
    // Undone steps are dropped before the capacity check, so a full journal that has undone any
    // step still accepts a new one.
    steps_.resize(size_t(pos_));
    if (int(steps_.size()) >= kCapacity)
        return false;
    steps_.push_back({kind, element, record});
    pos_ = int(steps_.size());
    return true;
}

bool UndoJournal::Undo(Host &host)
{
    if (pos_ <= 0)
        return false;
    const Step &s = steps_[size_t(pos_ - 1)];
    if (s.kind == Removed)
        host.RestoreElement(s.record, s.element);
    else
        host.DestroyElement(s.element);
    --pos_;
    return true;
}

bool UndoJournal::Redo(Host &host)
{
    if (pos_ >= int(steps_.size()))
        return false;
    const Step &s = steps_[size_t(pos_)];
    ++pos_;
    if (s.kind == Removed)
        host.DestroyElement(s.element);
    else
        host.RestoreElement(s.record, s.element);
    return true;
}
