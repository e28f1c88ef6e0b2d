// The typed attribute operations of the independent-channels session. Each looks its
// identifier up in the routing table (session/Session_attributeMethods.h, generated from
// tools/catalogue/attribute_routing.txt) and does exactly one thing: refuse it, send the same
// typed function of the public library to the children one selector picks, or answer it at
// the parent. The parent keeps no attribute values of its own.
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "koivi/stringutilities.h"
#include "session/Session_attributeMethods.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/sync/cancellation.h"
#include "zel/attributeOperations.h"
#include "zel/childParams.h"
#include "zel/mergedChannelsAttributeOperations.h"
#include "zel/session/session.h"

namespace qvamporazel {

namespace {

using attributeRouting::Action;
using attributeRouting::Route;
using attributeRouting::ValueType;
using Library = Session::Library;

// The raise site of a refusal is the identifier's case in the generated source.
constexpr const char* kSourceFile = "Session_attributeMethods";

// Only `refuse` asks this, to choose how the identifier is written in the report. It goes by the
// constant's name in the row, not by its number. The 9 is the length of "IVI_ATTR_", so just the
// prefix is compared, and a shorter name ends the comparison at its NUL.
bool isInherent(const char* name) {
    return std::strncmp(name, "IVI_ATTR_", 9) == 0;
}

// Raises the refusal of `action` for the identifier. Without a row (`route` null) the report
// carries the caller's identifier as an unsigned number; a row's own refusal writes its
// constant, as a signed number for the IVI inherent attributes and as decimal text otherwise.
[[noreturn]] void refuse(Action action, const Route* route, ViAttr attributeId) {
    // `code` and `constant` must change together: the constant's name goes into the error site
    // beside the code that is set. The starting pair serves `kInvalid`, both for a row that says
    // so and for an identifier without a usable row.
    int32_t code = ivierrors::ERR_INVALID_ATTRIBUTE;
    const char* constant = "ivierrors::ERR_INVALID_ATTRIBUTE";
    if (action == Action::kNotWritable) {
        code = ivierrors::ERR_IVI_ATTR_NOT_WRITABLE;
        constant = "ivierrors::ERR_IVI_ATTR_NOT_WRITABLE";
    } else if (action == Action::kNotSupported) {
        code = ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED;
        constant = "ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED";
    }
    // A row brings its own line, so two identifiers refused for the same reason still report
    // different sites. Without a row the shared default line stands in.
    const qverr::ErrorSite site{kSourceFile, route != nullptr ? route->line : attributeRouting::kDefaultLine,
                                qverr::kComponent, constant};
    qverr::Status status;
    if (status.setCode(code, site)) {
        // The writer lives only inside this block, so it is destroyed before the status is thrown
        // below and never outlives the status it was opened on.
        qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        if (route == nullptr) {
            out.addUsageUInt32("kUsageTypeAttributeId", attributeId);
        } else if (isInherent(route->name)) {
            out.addUsageInt32("kUsageTypeAttributeId", static_cast<int32_t>(route->id));
        } else {
            out.addUsageInt64("kUsageTypeAttributeId", static_cast<int64_t>(route->id));
        }
    }
    // Stands outside the `if`, so the function throws whatever `setCode` answered. `[[noreturn]]`
    // depends on that, and so does `route`, which goes on to use the row after its checks.
    qverr::throwStatus(status);
}

// The action of one operation for the identifier: the row's column when the row is of the
// operation's type (any type for the was-set question, `type` kNone), the default refusal
// otherwise. Refusals are raised here, before anything else is looked at.
Action route(ViAttr attributeId, ValueType type, Action Route::*column) {
    // `column` is a pointer to a member of `Route`, so one lookup serves the set, get and was-set
    // columns and the callers differ only in what they pass.
    const Route* row = attributeRouting::findRoute(attributeId);
    // A row of another type counts as no row at all. A `kReal64` attribute asked for through
    // `GetAttributeViInt32` is refused with ERR_INVALID_ATTRIBUTE at the default line, and null is
    // passed in place of the row, so the report has the caller's number and not the row's
    // constant.
    if (row == nullptr || (type != ValueType::kNone && row->type != type)) {
        refuse(Action::kInvalid, nullptr, attributeId);
    }
    const Action action = row->*column;
    // These three never get past this point. Callers rely on it: `Children::selector` would
    // otherwise give them the channels selector and send a refused operation to the children.
    if (action == Action::kInvalid || action == Action::kNotWritable || action == Action::kNotSupported) {
        refuse(action, row, attributeId);
    }
    return action;
}

// What a dispatching case needs of the session.
struct Children {
    // References only, so an instance is good for the one call that builds it. The order of the
    // members matters, because `QV_CHILDREN` fills them by position.
    const Library& library;
    const zel::StatusesHandlerInterface& handler;
    const zel::ChildSessionManagerInterface& manager;
    const DispatchTargetSelectors& selectors;

    // Returns the session's own selector object, never a copy. `keptTarget` recognises a selector
    // by its address, so a kept read and a full dispatch of the same action must both get their
    // selector here.
    const zel::TargetSelector& selector(Action action) const {
        switch (action) {
            case Action::kAll:
                return *selectors.all;
            case Action::kDevice:
                return *selectors.device;
            case Action::kFirst:
                return *selectors.first;
            case Action::kChannel:
                return *selectors.channel;
            // Every action not named above ends here, including those answered at the parent. An
            // operation that treats `kChannelCount`, `kMergedChannels` or `kParentString`
            // specially therefore has to branch off before it asks for a selector.
            default:
                return *selectors.channels;
        }
    }
};

template <typename T>
constexpr ValueType typeOf() {
    if constexpr (std::is_same_v<T, ViInt32>) {
        return ValueType::kInt32;
    } else if constexpr (std::is_same_v<T, ViInt64>) {
        return ValueType::kInt64;
    } else if constexpr (std::is_same_v<T, ViReal64>) {
        return ValueType::kReal64;
    } else {
        static_assert(std::is_same_v<T, ViBoolean>, "a typed attribute value");
        return ValueType::kBoolean;
    }
}

// The first child alone answers reads routed to First, and the one 64-bit read that must
// name exactly one channel; every other read needs its children to agree.
template <typename T>
bool readsOneTarget(Action action) {
    // The value type is part of the choice. With `kChannel`, a ViInt64 read goes to one target,
    // while a ViInt32 or ViReal64 read goes to the form that compares its children. Strings do not
    // pass through here; their two helpers test for `kFirst` alone.
    return action == Action::kFirst || (action == Action::kChannel && std::is_same_v<T, ViInt64>);
}

// Takes no part in routing: the action must already have passed `route`, and `fn` must be the
// library function for the same `T`. Every typed setter ends here, except for merged channels.
template <typename T, typename Fn>
void set(const Children& c, Action action, Fn fn, ViConstString channelName, ViAttr attributeId, T value) {
    const zel::ChildIterator last = c.manager.end();
    const zel::ChildIterator first = c.manager.begin();
    zel::setAttribute<T>(c.library, c.handler, fn, c.selector(action), first, last, channelName, attributeId,
                         value);
}

template <typename T, typename Fn>
void get(const Children& c, Action action, Fn fn, ViConstString channelName, ViAttr attributeId, T* value) {
    const zel::ChildIterator last = c.manager.end();
    const zel::ChildIterator first = c.manager.begin();
    // Both branches take the same arguments and the same selector. They differ only in what is
    // expected of the selection: a single target that answers, or several whose answers are
    // brought together.
    if (readsOneTarget<T>(action)) {
        zel::getAttributeFromOneTarget(c.library, c.handler, fn, c.selector(action), first, last, channelName,
                                       attributeId, value);
    } else {
        zel::getAttribute(c.library, c.handler, fn, c.selector(action), first, last, channelName, attributeId,
                          value);
    }
}

template <typename T, typename Fn>
void getWithOptions(const Children& c, Action action, Fn fn, ViConstString channelName, ViAttr attributeId,
                    ViInt32 options, T* value) {
    const zel::ChildIterator last = c.manager.end();
    const zel::ChildIterator first = c.manager.begin();
    // Must make the same choice as `get`, or one attribute would answer differently with and
    // without options.
    if (readsOneTarget<T>(action)) {
        zel::getAttributeWithOptionsFromOneTarget(c.library, c.handler, fn, c.selector(action), first, last,
                                                  channelName, attributeId, options, value);
    } else {
        zel::getAttributeWithOptions(c.library, c.handler, fn, c.selector(action), first, last, channelName,
                                     attributeId, options, value);
    }
}

// Kept apart from `get` because a string read also takes a buffer size and returns a ViInt32,
// which the public methods hand on unchanged.
ViInt32 getString(const Children& c, Action action, ViConstString channelName, ViAttr attributeId,
                  ViInt32 bufferSize, ViChar* value) {
    const zel::ChildIterator last = c.manager.end();
    const zel::ChildIterator first = c.manager.begin();
    const auto fn = &Library::qvAmpora_GetAttributeViString;
    if (action == Action::kFirst) {
        return zel::getAttributeViStringFromOneTarget(c.library, c.handler, fn, c.selector(action), first,
                                                      last, channelName, attributeId, bufferSize, value);
    }
    return zel::getAttributeViString(c.library, c.handler, fn, c.selector(action), first, last, channelName,
                                     attributeId, bufferSize, value);
}

ViInt32 getStringWithOptions(const Children& c, Action action, ViConstString channelName, ViAttr attributeId,
                             ViInt32 options, ViInt32 bufferSize, ViChar* value) {
    const zel::ChildIterator last = c.manager.end();
    const zel::ChildIterator first = c.manager.begin();
    const auto fn = &Library::qvAmpora_GetAttributeWithOptionsViString;
    // The same test as in `getString`, so both string reads of an attribute pick their children in
    // the same way.
    if (action == Action::kFirst) {
        return zel::getAttributeWithOptionsViStringFromOneTarget(c.library, c.handler, fn, c.selector(action),
                                                                 first, last, channelName, attributeId,
                                                                 options, bufferSize, value);
    }
    return zel::getAttributeWithOptionsViString(c.library, c.handler, fn, c.selector(action), first, last,
                                                channelName, attributeId, options, bufferSize, value);
}

// A negative size never reaches a child or the parent's engine, with or without a buffer.
void checkBufferSize(ViInt32 bufferSize) {
    // Zero passes, since it is a legitimate way to ask for the size. Both string reads call this
    // after `route`, so a refused identifier is reported ahead of a bad size.
    if (bufferSize < 0) {
        zel::raiseNegativeSize("bufferSize");
    }
}

}  // namespace

// Usable only inside members of Session, whose fields it names. It reads the pointers afresh at
// each use, so nothing remembers an earlier child manager or handler between calls. The values
// follow the order of the members of `Children`.
#define QV_CHILDREN                                         \
    Children {                                              \
        library_, *statusesHandler_, *children_, selectors_ \
    }

// The pattern of all the typed setters. `refuseAfterFailedReopen` comes first, so what it raises
// takes precedence over a refusal of the identifier; then the row is checked, and only then is any
// child looked at. Setters do not consult the kept targets, which serve the reads and the was-set
// question.
void Session::SetAttributeViInt32(ViConstString channelName, ViAttr attributeId, ViInt32 attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kInt32, &Route::set);
    set(QV_CHILDREN, action, &Library::qvAmpora_SetAttributeViInt32, channelName, attributeId,
        attributeValue);
}

void Session::SetAttributeViInt64(ViConstString channelName, ViAttr attributeId, ViInt64 attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kInt64, &Route::set);
    set(QV_CHILDREN, action, &Library::qvAmpora_SetAttributeViInt64, channelName, attributeId,
        attributeValue);
}

void Session::SetAttributeViReal64(ViConstString channelName, ViAttr attributeId, ViReal64 attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kReal64, &Route::set);
    set(QV_CHILDREN, action, &Library::qvAmpora_SetAttributeViReal64, channelName, attributeId,
        attributeValue);
}

void Session::SetAttributeViString(ViConstString channelName, ViAttr attributeId,
                                   ViConstString attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kString, &Route::set);
    // Has to come before the general path: this action has no selector of its own, so `set` would
    // send the raw text to the children picked by the channels selector.
    if (action == Action::kMergedChannels) {
        setMergedChannels(channelName, attributeId, attributeValue);
        return;
    }
    set<const char*>(QV_CHILDREN, action, &Library::qvAmpora_SetAttributeViString, channelName, attributeId,
                     attributeValue);
}

void Session::SetAttributeViBoolean(ViConstString channelName, ViAttr attributeId, ViBoolean attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kBoolean, &Route::set);
    set(QV_CHILDREN, action, &Library::qvAmpora_SetAttributeViBoolean, channelName, attributeId,
        attributeValue);
}

void Session::GetAttributeViInt32(ViConstString channelName, ViAttr attributeId, ViInt32* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kInt32, &Route::get);
    // Has to return before the kept targets are tried, because `selector` would answer
    // `kChannelCount` with the channels selector. The count arrives through `attributeValue`, so
    // the returned copy is dropped.
    if (action == Action::kChannelCount) {
        (void)getChannelCountAttribute(channelName, attributeValue);
        return;
    }
    // A shortcut for reads while targets are kept. It asks with the same selector and the same
    // library function as the dispatch below, which runs only when this returns false: nothing is
    // being kept, the channel name is null, or the name does not pick exactly one target.
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeViInt32, channelName,
                           attributeValue, attributeId)) {
        return;
    }
    get(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeViInt32, channelName, attributeId,
        attributeValue);
}

void Session::GetAttributeViInt64(ViConstString channelName, ViAttr attributeId, ViInt64* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kInt64, &Route::get);
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeViInt64, channelName,
                           attributeValue, attributeId)) {
        return;
    }
    get(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeViInt64, channelName, attributeId,
        attributeValue);
}

void Session::GetAttributeViReal64(ViConstString channelName, ViAttr attributeId, ViReal64* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kReal64, &Route::get);
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeViReal64, channelName,
                           attributeValue, attributeId)) {
        return;
    }
    get(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeViReal64, channelName, attributeId,
        attributeValue);
}

ViInt32 Session::GetAttributeViString(ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize,
                                      ViChar attributeValue[]) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kString, &Route::get);
    checkBufferSize(bufferSize);
    // The string reads go straight to the dispatch and do not try the kept targets. The two
    // special actions must have cases of their own, since `default` hands the action on to
    // `selector`.
    switch (action) {
        case Action::kParentString:
            return getParentStringAttribute(channelName, attributeId, bufferSize, attributeValue);
        case Action::kMergedChannels:
            return getMergedChannels(channelName, attributeId, bufferSize, attributeValue);
        default:
            return getString(QV_CHILDREN, action, channelName, attributeId, bufferSize, attributeValue);
    }
}

void Session::GetAttributeViBoolean(ViConstString channelName, ViAttr attributeId,
                                    ViBoolean* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kBoolean, &Route::get);
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeViBoolean,
                           channelName, attributeValue, attributeId)) {
        return;
    }
    get(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeViBoolean, channelName, attributeId,
        attributeValue);
}

// The option-taking reads route as the plain reads do; the special attributes drop `options`.
void Session::GetAttributeWithOptionsViInt32(ViConstString channelName, ViAttr attributeId, ViInt32 options,
                                             ViInt32* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kInt32, &Route::get);
    if (action == Action::kChannelCount) {
        (void)getChannelCountAttribute(channelName, attributeValue);
        return;
    }
    // `options` travels as one more input after the identifier. It is no part of what a target is
    // kept under, which is the selector and the channel text, so plain reads, reads with options
    // and reads of different types on one channel all share one entry.
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeWithOptionsViInt32,
                           channelName, attributeValue, attributeId, options)) {
        return;
    }
    getWithOptions(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeWithOptionsViInt32, channelName,
                   attributeId, options, attributeValue);
}

void Session::GetAttributeWithOptionsViInt64(ViConstString channelName, ViAttr attributeId, ViInt32 options,
                                             ViInt64* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kInt64, &Route::get);
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeWithOptionsViInt64,
                           channelName, attributeValue, attributeId, options)) {
        return;
    }
    getWithOptions(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeWithOptionsViInt64, channelName,
                   attributeId, options, attributeValue);
}

void Session::GetAttributeWithOptionsViReal64(ViConstString channelName, ViAttr attributeId, ViInt32 options,
                                              ViReal64* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kReal64, &Route::get);
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeWithOptionsViReal64,
                           channelName, attributeValue, attributeId, options)) {
        return;
    }
    getWithOptions(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeWithOptionsViReal64, channelName,
                   attributeId, options, attributeValue);
}

ViInt32 Session::GetAttributeWithOptionsViString(ViConstString channelName, ViAttr attributeId,
                                                 ViInt32 options, ViInt32 bufferSize,
                                                 ViChar attributeValue[]) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kString, &Route::get);
    checkBufferSize(bufferSize);
    // Same cases as the plain string read. Only the default one passes `options` on.
    switch (action) {
        case Action::kParentString:
            return getParentStringAttribute(channelName, attributeId, bufferSize, attributeValue);
        case Action::kMergedChannels:
            return getMergedChannels(channelName, attributeId, bufferSize, attributeValue);
        default:
            return getStringWithOptions(QV_CHILDREN, action, channelName, attributeId, options, bufferSize,
                                        attributeValue);
    }
}

void Session::GetAttributeWithOptionsViBoolean(ViConstString channelName, ViAttr attributeId, ViInt32 options,
                                               ViBoolean* attributeValue) {
    refuseAfterFailedReopen();
    const Action action = route(attributeId, ValueType::kBoolean, &Route::get);
    if (readFromKeptTarget(QV_CHILDREN.selector(action), &Library::qvAmpora_GetAttributeWithOptionsViBoolean,
                           channelName, attributeValue, attributeId, options)) {
        return;
    }
    getWithOptions(QV_CHILDREN, action, &Library::qvAmpora_GetAttributeWithOptionsViBoolean, channelName,
                   attributeId, options, attributeValue);
}

// Knows identifiers of every type; the merged channels are asked of their children as any
// channel attribute is.
void Session::AttributeWasSetByUser(ViConstString channelName, ViAttr attributeId,
                                    ViBoolean* attributeValue) {
    refuseAfterFailedReopen();
    // `kNone` switches off the type check in `route`, so here an identifier fails as unknown only
    // when it has no row.
    const Action action = route(attributeId, ValueType::kNone, &Route::wasSet);
    if (const KeptTarget* kept = keptTarget(QV_CHILDREN.selector(action), channelName)) {
        askKept(*kept, &Library::qvAmpora_AttributeWasSetByUser, attributeValue, attributeId);
        return;
    }
    // Built once and named because several of its members are needed below. It is not needed on
    // the kept path, which has already returned.
    const Children c = QV_CHILDREN;
    const zel::ChildIterator last = c.manager.end();
    const zel::ChildIterator first = c.manager.begin();
    attributeWasSetByUserOnChildren(c.library, c.handler, c.selector(action), first, last, channelName,
                                    attributeId, attributeValue);
}

#undef QV_CHILDREN

// ---- the targets kept while an export runs --------------------------------------------------

Session::ChannelTargetsKept::ChannelTargetsKept(Session& session) : session_(session) {
    // Must run before the depth is counted. In a forked child the depth copied from the parent may
    // be above 0; the guard would then not count as the outermost and would not switch keeping on.
    session_.dropParentsCallInChild();
    // Nested guards only count. Two of them take the depth 0, 1, 2 and back to 1, 0: keeping
    // starts at the first step up and ends at the last step down.
    if (session_.keptDepth_++ == 0) {
        session_.keptValid_ = true;
    }
}

// Only the outermost lets go: the others ran within a call of the export around them.
Session::ChannelTargetsKept::~ChannelTargetsKept() {
    if (--session_.keptDepth_ == 0) {
        session_.keptValid_ = false;
        // Ends the life of every `KeptTarget` that `keptTarget` has handed out. Targets are thus
        // not carried from one export to the next, and the next one selects its children anew.
        session_.keptTargets_.clear();
    }
}

void Session::dropParentsCallInChild() noexcept {
    const uint64_t now = qvapal::forkGeneration();
    // The usual way out, which keeps the check cheap enough to make on every read. Storing the new
    // generation right after makes the rest run once per change.
    if (generation_ == now) {
        return;
    }
    generation_ = now;
    keptDepth_ = 0;
    keptValid_ = false;
    // Built over the old object without destroying it. A fork can copy the deque while another
    // thread of the parent is changing it, and `clear` or a destructor would then walk a
    // half-changed structure. The old contents are abandoned, not released. The same holds for
    // `keptStatus_`.
    new (&keptTargets_) std::deque<KeptForSelector>();
    new (&keptStatus_) zel::Statuses();
    // Between calls no child holds a record (each call reads or clears what its parts recorded):
    // whatever one holds here is the parent's unfinished call's.
    const qvapal::CancellationDeferred deferred;
    // The result is dropped because no caller is waiting for it: this is housekeeping ahead of the
    // real operation, and the function is noexcept.
    for (zel::ChildIterator child = children_->begin(); child != children_->end(); ++child) {
        (void)engine_.Ivi_ClearErrorInfo(child->handle);
    }
}

// Returns false without touching `attributeValue` when there is no kept target, and the caller
// must then dispatch. Once a target is found there is no falling back: an error that `askKept`
// raises goes to the caller. `inputs` carries the identifier and, for the reads with options, the
// options.
template <typename T, typename Fn, typename... Inputs>
bool Session::readFromKeptTarget(const zel::TargetSelector& selector, Fn function, ViConstString channelName,
                                 T* attributeValue, Inputs... inputs) {
    const KeptTarget* kept = keptTarget(selector, channelName);
    if (kept == nullptr) {
        return false;
    }
    askKept(*kept, function, attributeValue, inputs...);
    return true;
}

// Finds the single child target for a selector and channel text, selecting it on first use and
// remembering it afterwards. Null means "dispatch as usual" and is not an error. The pointer leads
// into the session's own store, so use it at once and do not hold it beyond the guard.
const Session::KeptTarget* Session::keptTarget(const zel::TargetSelector& selector,
                                               ViConstString channelName) {
    // Needed here as well as in the guard's constructor, because the process may have forked since
    // the guard was made. If so, this clears `keptValid_`, and the test below sends the read to
    // the dispatch.
    dropParentsCallInChild();
    // A null name cannot be compared or used as a key, so it is left to the dispatch to deal with.
    if (!keptValid_ || channelName == nullptr) {
        return nullptr;
    }
    // Entries are told apart by the selector's address, as the same channel text can pick
    // different children under different selectors.
    auto bySelector =
        std::find_if(keptTargets_.begin(), keptTargets_.end(),
                     [&selector](const KeptForSelector& kept) { return kept.selector == &selector; });
    if (bySelector == keptTargets_.end()) {
        keptTargets_.emplace_back().selector = &selector;
        // `emplace_back` invalidates a deque's iterators, the old end among them, so the position
        // is taken anew.
        bySelector = std::prev(keptTargets_.end());
    }
    KeptForSelector& kept = *bySelector;
    // Taken before anything is added, so it is also the index a new entry will get. Both `at` and
    // `byText` rely on that.
    const size_t count = kept.inOrder.size();
    // Compares the text exactly as the caller wrote it. Two spellings of one channel get an entry
    // each, which costs a second selection but cannot give a wrong target.
    const auto is = [&kept, channelName](size_t k) {
        return std::strcmp(kept.inOrder[k].first.c_str(), channelName) == 0;
    };
    // Tries the cheapest guess first: the entry used last, then the one after it, then the lookup
    // by text. If all three miss, `at` keeps the value `count`, which is the index of the entry
    // added below.
    size_t at = count;
    if (count != 0 && is(kept.last)) {
        at = kept.last;
    } else if (const size_t next = kept.last + 1 < count ? kept.last + 1 : 0; count != 0 && is(next)) {
        // The next entry wraps round at the end. With "0", "1", "2" kept and `last` at 2, 2 + 1 is
        // not below 3, so `next` is 0 and a caller starting over at "0" is served without a
        // lookup. `count != 0` keeps `is` off an empty list.
        at = next;
    } else if (const auto found = kept.byText.find(channelName); found != kept.byText.end()) {
        // Reached when the caller jumps out of order. `last` moves here too, so the channels that
        // follow are again found by the cheap guesses.
        at = found->second;
    } else {
        // Selected and converted as the dispatch does; what either raises leaves here as it
        // would leave the dispatch, and nothing is kept then.
        KeptTarget target;
        const std::string channel = zel::toUtf8(channelName);
        target.targets = selector.select(children_->begin(), children_->end(), channel.c_str());
        // Only a selection of exactly one target can be asked directly. If a text such as "0,1"
        // picks two, their values have to be brought together, which is the dispatch's work.
        if (target.targets.size() == 1) {
            // The child's channel text is converted once and kept in converted form, so later
            // reads of this channel skip the conversion. The swap takes over the converted buffer
            // without copying it.
            qvsstutf8::TextHolder holder{target.targets.front().channelText.c_str(), {}};
            qvsstutf8::utf8ToMbsOrThrow(holder);
            target.childChannel.swap(holder.converted);
        } else {
            // The empty list is kept on purpose. It records that this text has no single target,
            // so later reads learn that from the entry and do not select here again.
            target.targets.clear();
        }
        // Added only after everything above has succeeded, so a failed selection leaves no entry
        // for the text. The two containers grow together: `byText` holds the position in
        // `inOrder`, and entries are not removed one by one, so positions stay valid.
        kept.inOrder.emplace_back(channelName, std::move(target));
        kept.byText.emplace(channelName, count);
    }
    kept.last = at;
    const KeptTarget& target = kept.inOrder[at].second;
    return target.targets.empty() ? nullptr : &target;
}

// ---- attributes answered at the parent ----------------------------------------------------------

// One channel per child; no channel text may be given.
ViInt32 Session::getChannelCountAttribute(ViConstString channelName, ViInt32* value) const {
    // Reads `*value` after the helper has filled it, so the pointer must be valid by then. The
    // count is both stored and returned.
    zel::getChannelCountAttribute(*channelNameGetter_, channelName, value);
    return *value;
}

// What the opening stored in the parent's own IVI session: a size or 0 is returned as it is
// and is no warning; the engine's errors are raised. The engine cuts a text at a byte count,
// so the whole text is read first and cut here, at whole characters as every other text.
ViInt32 Session::getParentStringAttribute(ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize,
                                          ViChar* value) const {
    auto& engine = *getIviWrapper();
    // Size 0 with no buffer asks only for the size the text needs.
    const ViInt32 needed = engine.GetAttributeViString(channelName, attributeId, 0, 0, nullptr, 0);
    // Nothing to cut, so the caller's own buffer and size go to the engine and its answer is
    // returned as it stands.
    if (needed <= 0) {
        return engine.GetAttributeViString(channelName, attributeId, 0, bufferSize, value, 0);
    }
    // One more than the engine is told about, and zeroed. If 6 are needed, 7 are allocated and the
    // engine may fill 6, so the last stays NUL and the copy below always finds an end.
    std::vector<ViChar> whole(static_cast<size_t>(needed) + 1, '\0');
    engine.GetAttributeViString(channelName, attributeId, 0, needed, whole.data(), 0);
    // `bufferSize` is not negative here, as both callers have checked it. The return value is that
    // of the copy, not of the engine's second read.
    return koivi::copyStringToBuffer(whole.data(), bufferSize, value);
}

ViInt32 Session::getMergedChannels(ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize,
                                   ViChar* value) {
    // Gets the whole set of selectors and not one picked by an action, because `route` has already
    // settled that this is the merged text. The caller has checked `bufferSize`.
    const QVAmporaZelAttributeOperation<Library> operation;
    return zel::getMergedChannelsAttribute(*sessionChannelResolver_, operation, library_, *statusesHandler_,
                                           selectors_, *children_, channelName, attributeId, bufferSize,
                                           value);
}

// A null value would read as the empty text and clear the children's lists unasked.
void Session::setMergedChannels(ViConstString channelName, ViAttr attributeId, ViConstString value) {
    if (value == nullptr) {
        qverr::Status status;
        if (QVERR_SET_CODE(status, ivierrors::ERR_NULL_POINTER)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                .addUsage("kUsageTypeParameterName", "attributeValue");
        }
        // Outside the `if`, so a null value never goes on to the children, even when `setCode`
        // answers false and no parameter name is written.
        qverr::throwStatus(status);
    }
    // Writing needs the resolver for all channels besides the session's own; reading the merged
    // text does without it.
    const QVAmporaZelAttributeOperation<Library> operation;
    zel::setMergedChannelsAttribute(*sessionChannelResolver_, *allChannelsResolver_, operation, library_,
                                    *statusesHandler_, selectors_, *children_, channelName, attributeId,
                                    value);
}

}  // namespace qvamporazel
