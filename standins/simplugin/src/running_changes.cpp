// Changes of a channel while it runs. An instrument that sources a run either refuses to change
// what the run is (its source mode, output function, loop count, the triggers that start and step
// it, and the sequence it steps through: 0xBFFA4085 until the run ends or is aborted), or takes a change of
// what it sources only when it could start the run as it then stands: a level, limit or range, a protection,
// the levels and delays of SetSequence or a value of a step of the sequence it runs is judged as Initiate
// judges the run, and refused with Initiate's 0xBFFA0010 and text, the channel as it was; taken, it holds
// from that moment (from the run's next step for what a step applies itself).
#include <algorithm>
#include <cstring>
#include <string>

#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "run_signals.h"

namespace simplugin {
namespace {

// The settings a run keeps from Initiate to its end; the active sequence only while the channel
// runs a sequence (a single point sources none).
bool fixedWhileRunning(const ChannelState& channel, ViAttr attribute) {
    switch (attribute) {
        case QVAMPORA_ATTR_SOURCE_MODE:
        case QVAMPORA_ATTR_OUTPUT_FUNCTION:
        case QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT:
        case QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE:
            return true;
        case QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE:
            return runs::sequenceMode(channel);
        default:
            break;
    }
    // The triggers that start and step the run; the measure, pulse and shutdown triggers step
    // nothing and may change.
    for (const runs::TriggerAttributes& trigger : runs::kTriggers) {
        const bool steps = trigger.trigger == SIMPLUGIN_TRIGGER_START ||
                           trigger.trigger == SIMPLUGIN_TRIGGER_SOURCE ||
                           trigger.trigger == SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE;
        if (steps &&
            (attribute == trigger.type || attribute == trigger.edge || attribute == trigger.terminal)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool writableWhileRunning(SessionCall& call, ViAttr attribute) {
    for (const ChannelState* channel : call.channels()) {
        if (channel->run.running && fixedWhileRunning(*channel, attribute)) {
            call.fail(QVAMPORA_ERROR_SESSION_IS_RUNNING,
                      "Channel " + channel->name + " is running: " + attributeText(attribute) +
                          " stays as Initiate found it until the run ends; abort the run to change it.");
            return false;
        }
    }
    return true;
}

bool noneRunning(SessionCall& call, const char* change) {
    for (const ChannelState* channel : call.channels()) {
        if (channel->run.running) {
            call.fail(QVAMPORA_ERROR_SESSION_IS_RUNNING,
                      "Channel " + channel->name + " is running: abort it before " + change + ".");
            return false;
        }
    }
    return true;
}

SessionCall::Kept* SessionCall::keep(ChannelState& channel, bool whole, bool choice) {
    // A call that writes no running channel has nothing to judge. One that writes a running
    // channel keeps the other channels it writes too: a refusal leaves them as they were.
    if (kept_.empty()) {
        if (!writesRunning_) {
            writesRunning_ = std::any_of(channels_.begin(), channels_.end(),
                                         [](const ChannelState* c) { return c->run.running; });
        }
        if (!*writesRunning_ && !channel.run.running) {
            return nullptr;
        }
        coercionsKept_ = session_->coercions.size();
    }
    const auto same =
        std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.channel == &channel; });
    if (same != kept_.end()) {
        return &*same;
    }
    const EditedStep edited = editedStep(channel);
    // Without a step to write to, a store changes the channel's own values, which are few: a copy
    // of them costs less than keeping them one by one; but not on a running channel, whose write
    // is then judged from what it changed alone, not from every value against its copy.
    whole = whole || (edited.values == nullptr && !choice && !channel.run.running);
    Kept& kept = kept_.emplace_back();
    kept.channel = &channel;
    kept.whole = whole;
    kept.choice = choice && !whole;
    kept.step = edited.values;
    kept.authored = edited.authored;
    kept.setSequence = false;
    kept.storesOnly = true;
    kept.summaryHeld = runSummary(channel) != nullptr;
    kept.stepsRevision = channel.stepsRevision;
    kept.choiceAlone = false;
    kept.outputJudged = false;
    kept.outputUnread = false;
    if (whole) {
        kept.values = channel.values;
        kept.sourced = channel.run.sourced;
        if (edited.values != nullptr) {
            kept.stepValues = *edited.values;
        }
        if (edited.authored != nullptr) {
            kept.authoredValues = *edited.authored;
        }
    }
    return &kept;
}

void SessionCall::keepForRun(ChannelState& channel, bool setSequence) {
    Kept* kept = keep(channel, true);
    if (kept != nullptr) {
        kept->storesOnly = false;
    }
    if (kept == nullptr || !setSequence || kept->setSequence) {
        return;
    }
    kept->setSequence = true;
    kept->sequenceValues = channel.sequenceValues;
    kept->sequenceDelays = channel.sequenceDelays;
}

void SessionCall::keepForChoice(ChannelState& channel) {
    // (The choice's own store holds the value it replaces: keepForStore.)
    Kept* kept = keep(channel, false, true);
    if (kept != nullptr) {
        kept->storesOnly = false;
    }
}

bool SessionCall::keepForStore(ChannelState& channel, ViAttr attribute, EditedStep& edited) {
    // A store that moves which step writes go to, or that ends a finished run's hold of its last
    // step (whose output is looked at before the judgement), changes more than its own values.
    const bool whole = attribute == QVAMPORA_ATTR_SOURCE_MODE || attribute == QVAMPORA_ATTR_OUTPUT_FUNCTION ||
                       attribute == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE ||
                       attribute == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP ||
                       (!channel.run.running && !channel.run.sourced.empty());
    const size_t keptBefore = kept_.size();
    Kept* kept = keep(channel, whole);
    if (kept == nullptr) {
        return false;
    }
    kept->storesOnly = kept->storesOnly && !whole;
    // An entry made just now found the step writes go to, and nothing moved it since.
    const bool found = kept_.size() != keptBefore;
    if (found) {
        edited.values = kept->step;
        edited.authored = kept->authored;
    }
    if (kept->whole) {
        return found;
    }
    // A value held twice is given back in reverse order: the first holding, made before the
    // call changed it, is given back last.
    const auto hold = [kept](AttributeValues& in, ViAttr a) {
        const auto found = in.find(a);
        Held& held = kept->held.emplace_back();
        held.in = &in;
        held.attribute = a;
        held.present = found != in.end();
        if (held.present) {
            held.value = found->second;
        }
    };
    // The store goes to the step writes go to (where that step holds the attribute, it is one of
    // its sequence's) or to the channel's own values, the ranges beside it follow there, and the
    // output takes it back from what a run sources.
    const RangesFollowing ranges = rangesFollowing(attribute);
    const bool toStep = kept->step != nullptr && kept->step->count(attribute) != 0;
    for (AttributeValues* in : {kept->step, &channel.values, &channel.run.sourced}) {
        if (in == nullptr || (in == &channel.run.sourced && in->empty())) {
            continue;
        }
        if (!toStep || in != &channel.values) {
            hold(*in, attribute);
        }
        for (ViAttr range : ranges) {
            hold(*in, range);
        }
    }
    if (kept->authored != nullptr && kept->authored->count(attribute) == 0 &&
        std::find(kept->unauthored.begin(), kept->unauthored.end(), attribute) == kept->unauthored.end()) {
        kept->unauthored.push_back(attribute);
    }
    return found;
}

bool SessionCall::stepKeptAttributes(const Kept& kept) {
    if (kept.step == nullptr) {
        return false;
    }
    if (kept.whole) {
        return kept.stepValues.size() == kept.step->size() &&
               std::equal(kept.stepValues.begin(), kept.stepValues.end(), kept.step->begin(),
                          [](const auto& a, const auto& b) { return a.first == b.first; });
    }
    // Stores add values, never take one away.
    return std::none_of(kept.held.begin(), kept.held.end(), [&kept](const Held& h) {
        return h.in == kept.step && !h.present && kept.step->count(h.attribute) != 0;
    });
}

bool SessionCall::stillHeld(const Held& h) {
    const auto found = h.in->find(h.attribute);
    if (found == h.in->end() || !h.present) {
        return (found == h.in->end()) == !h.present;
    }
    const Value& now = found->second;
    return now.kind == h.value.kind && now.integer == h.value.integer &&
           std::memcmp(&now.real, &h.value.real, sizeof now.real) == 0 && now.text == h.value.text;
}

bool SessionCall::outputKept(const Kept& kept) {
    if (kept.whole) {
        return false;
    }
    if (kept.outputJudged) {
        return kept.outputHeld;
    }
    return std::all_of(kept.held.begin(), kept.held.end(),
                       [&kept](const Held& h) { return h.in == kept.step || stillHeld(h); });
}

namespace {

void noteChanged(ChangedSettings::List& changed, ViAttr attribute) {
    if (std::find(changed.begin(), changed.end(), attribute) == changed.end()) {
        changed.push_back(attribute);
    }
}

bool sameValue(const Value& a, const Value& b) {
    return a.kind == b.kind && a.integer == b.integer && std::memcmp(&a.real, &b.real, sizeof a.real) == 0 &&
           a.text == b.text;
}

// The attributes `before` and `now` (both sorted by attribute) hold differently.
void noteDifferences(ChangedSettings::List& changed, const AttributeValues& before, const AttributeValues& now) {
    auto b = before.begin();
    auto n = now.begin();
    while (b != before.end() || n != now.end()) {
        if (n == now.end() || (b != before.end() && b->first < n->first)) {
            noteChanged(changed, (b++)->first);
        } else if (b == before.end() || n->first < b->first) {
            noteChanged(changed, (n++)->first);
        } else {
            if (!sameValue(b->second, n->second)) {
                noteChanged(changed, b->first);
            }
            ++b;
            ++n;
        }
    }
}

}  // namespace

std::string SessionCall::refusedAfterWrites(Kept& kept) {
    // The run could start as the channel stood before the call (Initiate and every change taken
    // since were judged whole or so): only what the writes changed can refuse it now.
    if (kept.storesOnly && !kept.setSequence) {
        ChangedSettings changed;
        if (kept.whole) {
            noteDifferences(changed.output, kept.values, kept.channel->values);
            noteDifferences(changed.output, kept.sourced, kept.channel->run.sourced);
            if (kept.step != nullptr) {
                noteDifferences(changed.step, kept.stepValues, *kept.step);
            }
        } else {
            for (const Held& h : kept.held) {
                if (!stillHeld(h)) {
                    noteChanged(h.in == kept.step ? changed.step : changed.output, h.attribute);
                }
            }
            // (What outputKept asks: every value held outside the step is as it was.)
            kept.outputJudged = true;
            kept.outputHeld = changed.output.empty();
            const ChannelState& channel = *kept.channel;
            kept.outputUnread = std::all_of(changed.output.begin(), changed.output.end(),
                                            [&channel](ViAttr a) { return readByNoLook(channel, a); });
        }
        std::string refused;
        if (refusedAfterChange(*kept.channel, changed, kept.step, refused)) {
            return refused;
        }
    }
    return refusedRunning(*kept.channel);
}

bool SessionCall::choiceAlone(const Kept& kept) {
    const ChannelState& channel = *kept.channel;
    if (!runs::shortcutsTaken() || !(kept.whole || kept.choice) || kept.storesOnly || kept.setSequence ||
        channel.stepsRevision != kept.stepsRevision) {
        return false;
    }
    if (kept.choice) {
        return std::all_of(kept.held.begin(), kept.held.end(), [](const Held& h) {
            return h.attribute == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP || stillHeld(h);
        });
    }
    // (Every change of a step, a commit step's too, moves the steps revision.)
    ChangedSettings::List changed;
    noteDifferences(changed, kept.values, channel.values);
    noteDifferences(changed, kept.sourced, channel.run.sourced);
    return std::all_of(changed.begin(), changed.end(),
                       [](ViAttr a) { return a == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP; });
}

void SessionCall::giveBack(Kept& kept) {
    ChannelState& channel = *kept.channel;
    if (kept.whole) {
        channel.values = std::move(kept.values);
        channel.run.sourced = std::move(kept.sourced);
        if (kept.step != nullptr) {
            *kept.step = std::move(kept.stepValues);
        }
        if (kept.authored != nullptr) {
            *kept.authored = std::move(kept.authoredValues);
        }
    } else {
        for (auto h = kept.held.rbegin(); h != kept.held.rend(); ++h) {
            if (h->present) {
                (*h->in)[h->attribute] = std::move(h->value);
            } else {
                h->in->erase(h->attribute);
            }
        }
        for (ViAttr attribute : kept.unauthored) {
            kept.authored->erase(attribute);
        }
    }
    // The step is back as it was, under a revision the summary may have been made at since: it
    // holds only where it was made for the step before and after the write, and its pulsed steps,
    // which count each step exactly, take the step's function back.
    if (kept.step != nullptr && (!kept.summaryHeld || !notePulsedStep(channel, *kept.step))) {
        channel.run.summary.known = false;
    }
    // The run's levels, and the readings it keeps, may hold what the refused write put in the step.
    if (kept.step != nullptr) {
        stepChangedInPlace(channel, kept.step);
        channel.run.levels.reset();
        channel.run.limits.reset();
        channel.run.readings.made = false;
    }
    if (kept.setSequence) {
        channel.sequenceValues = std::move(kept.sequenceValues);
        channel.sequenceDelays = std::move(kept.sequenceDelays);
        noteSetSequence(channel);
    }
}

void SessionCall::lookOnceWritten(ChannelState& channel) {
    if (std::find(lookOnceWritten_.begin(), lookOnceWritten_.end(), &channel) == lookOnceWritten_.end()) {
        lookOnceWritten_.push_back(&channel);
    }
}

bool SessionCall::runsHold() {
    // Whatever is judged below, the held step of the channels listed gave way: a refusal
    // concerns running channels only, and gives their own values back.
    for (ChannelState* channel : lookOnceWritten_) {
        lookAtOutput(*channel);
    }
    lookOnceWritten_.clear();
    std::string refused;
    for (Kept& kept : kept_) {
        if (!kept.channel->run.running) {
            continue;
        }
        if (kept.summaryHeld && kept.step != nullptr) {
            // Stores alone never move which step writes go to.
            const bool stillEdited =
                (!kept.whole && !kept.choice) || editedStep(*kept.channel).values == kept.step;
            // A choice of the step writes go to that changed no step (every change of one moves
            // the channel's steps revision, a range the new step brings up to its values too)
            // leaves the summary, and the run's levels, as they are: with many steps, making them
            // again would cost each choice the sequence's length.
            const bool noStepChanged =
                !stillEdited && runs::shortcutsTaken() && runSummary(*kept.channel) != nullptr;
            if (!noStepChanged) {
                kept.summaryHeld = noteStepWritten(*kept.channel, stepKeptAttributes(kept), kept.step, stillEdited);
            }
        } else {
            noteRunSequence(*kept.channel);
        }
        kept.choiceAlone = choiceAlone(kept);
        if (!kept.choiceAlone) {
            refused = refusedAfterWrites(kept);
        }
        if (!refused.empty()) {
            break;
        }
    }
    if (refused.empty()) {
        // The instrument watches a running output all the time: a protection, limit or level
        // taken now acts now, not at the next call or step that happens to look.
        // A write that left the output as it stood (a step's value, which the run takes at its
        // next step), changed only what no look reads (a range) or only chose the step writes go
        // to leaves nothing for a look to find that the last look did not.
        for (Kept& kept : kept_) {
            if (kept.channel->run.running &&
                !(runs::shortcutsTaken() && (kept.choiceAlone || outputKept(kept) || kept.outputUnread))) {
                lookAtOutput(*kept.channel);
            }
        }
        kept_.clear();
        return true;
    }
    for (Kept& kept : kept_) {
        giveBack(kept);
    }
    kept_.clear();
    // Nor does a refused write leave a record of its coercions.
    if (session_->coercions.size() > coercionsKept_) {
        session_->coercions.resize(coercionsKept_);
    }
    fail(QVAMPORA_ERROR_INVALID_VALUE,
         refused + " The channel is running: a change it could not start with is refused.");
    return false;
}

}  // namespace simplugin
