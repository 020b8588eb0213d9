#pragma once

// The message objects of the control paths: list builders and splitters, a
// list register, a grouping object, a counter, an ordering object, a router, a
// range clamp, a timer, a sample-rate reporter and small arithmetic objects.
//
// Conventions shared by all of them:
// - inlets and outlets are counted from 0 (`set(0, v)` is the first inlet);
// - a hot inlet stores its value, then computes and sends; a cold inlet only
//   stores. Objects with several outlets send from the last outlet to the
//   first, and each outlet's downstream finishes before the next one sends;
// - an object's values are its arguments until an inlet changes them; nothing
//   of them is part of a preset and nothing resets them on preparation;
// - the lists an object sends live in the object (handed on by reference), and
//   their room is reserved when the object is built, so sending allocates
//   nothing. A downstream object must not call back into the same object while
//   it is sending.

#include "patch/frame/ObjectHost.h"
#include "patch/objects/Outlet.h"
#include "runtime/DSPR.h"

#include <initializer_list>
#include <vector>

namespace DSPR {
namespace objects {

// A list of N items, one inlet per item: setting inlet k stores item k, and
// a hot inlet then sends all N items.
template <bool EveryInletHot>
class ItemList {
public:
    explicit ItemList(std::initializer_list<number> initial) : items_(initial) {}
    void set(Index k, number value)
    {
        if (k >= items_.length())
            return;
        items_[k] = value;
        if (EveryInletHot || k == 0)
            out(items_);
    }
    const list& items() const noexcept { return items_; }
    ListOutlet out;

private:
    list items_;
};

// pak: every inlet is hot.
using Pak = ItemList<true>;
// pack: only inlet 0 is hot; the others store their item.
using Pack = ItemList<false>;

// unjoin with N outlets: items after item N - 1 are ignored; the last present
// item goes out first, item 0 last. Missing items send nothing.
class Unjoin {
public:
    explicit Unjoin(Index outlets);
    void input(const list& values);
    NumberOutlet& out(Index k) { return outlets_[k]; }
    Index numOutlets() const noexcept { return outlets_.size(); }

private:
    std::vector<NumberOutlet> outlets_;
};

// join with N list inlets, each [0] to begin with: inlet 0 is hot and sends the
// concatenation of all inlets when it is not empty.
class Join {
public:
    explicit Join(Index inlets);
    void set(Index k, const list& values);
    // A number arrives as a list of one item.
    void set(Index k, number value);
    const list& inlet(Index k) const { return inlets_[k]; }
    ListOutlet out;

private:
    void sendIfHot(Index k);
    std::vector<list> inlets_;
    list joined_;
};

// listreg: stores a list and sends it again on a bang; an empty list is stored
// but does not replace the list that goes out.
class ListReg {
public:
    // Room for lists of up to `capacity` items is reserved up front.
    explicit ListReg(Index capacity = 16);
    void in1(const list& values);
    void bang();
    const list& stored() const noexcept { return stored_; }
    const list& lastSent() const noexcept { return lastSent_; }
    ListOutlet out;

private:
    list stored_;
    list lastSent_;
};

// listgroup with group size S: collects numbers and sends every complete group
// of S (S truncated to a whole number). A size below 1 or not a number groups
// nothing: the numbers are dropped.
class ListGroup {
public:
    explicit ListGroup(number groupSize);
    void input(number value);
    number groupSize() const noexcept { return groupSize_; }
    const std::vector<number>& collected() const noexcept { return collected_; }
    ListOutlet out;

private:
    number groupSize_;
    std::vector<number> collected_;
    list group_;
};

// uzi: on a bang sends offset, offset + 1, ... while the count is above the
// step (the comparison made in doubles); a count of 0 or less sends nothing,
// and so does a count or offset that is not a finite number.
class Uzi {
public:
    Uzi(number count, number offset) : count_(count), offset_(offset) {}
    void bang();
    number count() const noexcept { return count_; }
    number offset() const noexcept { return offset_; }
    NumberOutlet out;

private:
    number count_;
    number offset_;
};

// trigger with N outlets: hands its input to outlet N - 1 first, outlet 0 last.
class Trigger {
public:
    explicit Trigger(Index outlets) : outlets_(outlets) {}
    void input(number value);
    NumberOutlet& out(Index k) { return outlets_[k]; }

private:
    std::vector<NumberOutlet> outlets_;
};

// The operations of the arithmetic objects, result = op(in1, in2). Every
// division gives 0 for a zero divisor; the square root gives 0 for an input of
// 0 or less.
namespace ops {
inline number add(number a, number b) noexcept { return a + b; }
inline number subtract(number a, number b) noexcept { return a - b; }
inline number reverseSubtract(number a, number b) noexcept { return b - a; }
inline number multiply(number a, number b) noexcept { return a * b; }
number divide(number a, number b) noexcept;
number reverseDivide(number a, number b) noexcept;
number tangent(number a, number b) noexcept;
number squareRoot(number a, number b) noexcept;
number dbToGain(number a, number b) noexcept; // 10^(0.05 a)
} // namespace ops

// An arithmetic object: in1 is hot, in2 cold (it holds the argument).
class Arith {
public:
    using Op = number (*)(number in1, number in2);
    Arith(Op op, number argument = 0) : op_(op), in2_(argument) {}
    void in1(number value);
    void in2(number value) noexcept { in2_ = value; }
    number result() const noexcept { return result_; }
    NumberOutlet out;

private:
    Op op_;
    number in1_ = 0;
    number in2_;
    number result_ = 0;
};

// split: low <= x <= high goes to `inside`, anything else (not a number too)
// to `outside`.
class Split {
public:
    Split(number low, number high) : low_(low), high_(high) {}
    void input(number value);
    NumberOutlet inside;
    NumberOutlet outside;

private:
    number low_;
    number high_;
    number last_ = 0;
};

// clip: the maximum when x is above it, else the larger of the minimum and x
// (so a value that is not a number gives the minimum).
class Clip {
public:
    Clip(number minimum, number maximum) : minimum_(minimum), maximum_(maximum) {}
    void input(number value);
    number result() const noexcept { return result_; }
    NumberOutlet out;

private:
    number minimum_;
    number maximum_;
    number last_ = 0;
    number result_ = 0;
};

// samplerate: reports the holder's sample rate on a bang, and from its set-up
// step when the rate differs from the last one it reported. The holder runs
// setUp from its prepareObjects.
class SampleRateReporter {
public:
    explicit SampleRateReporter(ObjectHost& host) : host_(host) {}
    void bang();
    void setUp(const PrepareInfo& info);
    number lastReported() const noexcept { return lastReported_; }
    NumberOutlet out;

private:
    ObjectHost& host_;
    number lastReported_ = 0;
    bool setUpDone_ = false;
};

// Message delay: a bang schedules a clock event on the holder `delayMs` after
// its current time; each event sends a bang. Pending events are never
// cancelled.
class MessageDelay {
public:
    MessageDelay(ObjectHost& host, ClockId clock, number delayMs);
    void bang();
    ClockId clock() const noexcept { return clock_; }
    BangOutlet out;

private:
    ObjectHost& host_;
    ClockId clock_;
    number delayMs_;
};

} // namespace objects
} // namespace DSPR
