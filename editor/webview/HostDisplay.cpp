/*
 * Keeps one libxcb connection that carries out window requests and passes window events to
 * listeners. Each request waits for its answer or its error, so a window that has gone shows up as
 * an empty result. Waiting may read events into libxcb's queue; takeQueued moves them to `taken`
 * and asks for an async update, while readAndHandOn does the same for events that wake the message
 * loop through the socket. Both paths end in handOn, which empties `taken` in order. The maps
 * `watches` (wanted per listener) and `selected` (what the display was told) have to change
 * together, through select and drop.
 */
#include "HostDisplay.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace Vantide {
namespace {
/** Frees what libxcb handed over (a reply, an error) when it goes. */
struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

/** WM_NORMAL_HINTS as the display holds it: 18 32-bit fields. */
constexpr std::uint32_t sizeHintFields = 18;
// Bits of the first hint field, which say which of the other fields count.
constexpr std::uint32_t userPositionFlag = 1u << 0, userSizeFlag = 1u << 1, baseSizeFlag = 1u << 8;
constexpr xcb_atom_t wmNormalHints = 40, wmSizeHints = 41; // the predefined atoms
} // namespace

// Owns the xcb connection. Being a member, it is closed only after the destructor body of
// HostDisplay has taken the socket off the message loop.
struct HostDisplay::Connection {
    xcb_connection_t* c = nullptr;

    ~Connection()
    {
        if (c != nullptr)
            xcb_disconnect(c);
    }

    // xcb_connect reports failure through an error state on the object it returns, not through
    // null, so both are looked at.
    bool works() const { return c != nullptr && xcb_connection_has_error(c) == 0; }

    /** True when a request without an answer of its own was carried out. */
    bool done(xcb_void_cookie_t cookie) const { return Owned<xcb_generic_error_t>(xcb_request_check(c, cookie)) == nullptr; }
};

HostDisplay::HostDisplay() : connection(std::make_unique<Connection>())
{
    int screenNumber = 0;
    // Takes the display from the environment and also gives the number of the default screen.
    connection->c = xcb_connect(nullptr, &screenNumber);
    if (!connection->works())
        return;
    // The screens come as a list that can only be stepped through: for screen 1 the loop steps
    // once. If the list runs out, rootWindow stays 0 and isOpen stays false.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection->c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    rootWindow = screens.data->root;
    socket = xcb_get_file_descriptor(connection->c);
    juce::LinuxEventLoop::registerFdCallback(socket, [this](int) { readAndHandOn(); });
}

HostDisplay::~HostDisplay()
{
    // Stops a pending handleAsyncUpdate from running on an object that is going.
    cancelPendingUpdate();
    if (socket >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(socket);
}

bool HostDisplay::isOpen() const noexcept { return rootWindow != 0 && connection->works(); }

//==============================================================================
bool HostDisplay::watch(Listener& listener, const std::vector<Window>& windows, std::uint32_t watch)
{
    // Replaces the listener's whole set: a window it watched that is not in `windows` counts as
    // wanted 0. If it watched A and B and now names B and C with the same flags, A is erased, B is
    // left alone and C is added, so only A and C go to the display.
    if (!isOpen())
        return false;
    listeners.add(&listener);
    std::vector<Window> changed;
    for (auto& [window, byListener] : watches) {
        const auto wanted = std::find(windows.begin(), windows.end(), window) != windows.end() ? watch : 0u;
        auto found = byListener.find(&listener);
        const auto had = found != byListener.end() ? found->second : 0u;
        if (had == wanted)
            continue;
        // `found` is valid here: `had` differs from a wanted 0, so an entry exists.
        if (wanted == 0)
            byListener.erase(found);
        else
            byListener[&listener] = wanted;
        // Only noted for now, because select and drop erase from `watches`, which would break the
        // loop that is walking it.
        changed.push_back(window);
    }
    // Windows already in `watches` were settled above, so this adds the new ones. A window named
    // twice is added once, since the second time it is found.
    for (const auto window : windows)
        if (window != 0 && watches.count(window) == 0 && watch != 0) {
            watches[window][&listener] = watch;
            changed.push_back(window);
        }
    for (const auto window : changed)
        if (!select(window))
            drop(window);
    // The checked requests in select wait for the display and may have read events in meanwhile.
    takeQueued();
    return !changed.empty();
}

void HostDisplay::forget(Listener& listener)
{
    // Removed first, so no event reaches the listener from here on. The selections it shared are
    // then narrowed to what the remaining listeners want.
    listeners.remove(&listener);
    std::vector<Window> changed;
    for (auto& [window, byListener] : watches)
        if (byListener.erase(&listener) > 0)
            changed.push_back(window);
    for (const auto window : changed)
        if (!select(window))
            drop(window);
    takeQueued();
}

bool HostDisplay::select(Window window)
{
    // The display holds one event mask for this connection on each window, so the listeners' flags
    // are joined: one wanting structure (1 << 17) and another wanting properties (1 << 22) give a
    // mask with both bits.
    std::uint32_t mask = 0;
    if (const auto found = watches.find(window); found != watches.end())
        for (const auto& [listener, watch] : found->second)
            mask |= watch;
    if (mask == 0)
        watches.erase(window);
    const auto before = selected.find(window);
    // The display already has this mask, so the round trip is saved.
    if ((before != selected.end() ? before->second : 0u) == mask)
        return true;
    // Recorded before the request is made; when it fails, the caller's drop takes the record out
    // again.
    if (mask == 0)
        selected.erase(window);
    else
        selected[window] = mask;
    // A mask of 0 is sent too and ends the events. Other clients' selections on the window are not
    // touched.
    return connection->works()
        && connection->done(xcb_change_window_attributes_checked(connection->c, window, XCB_CW_EVENT_MASK, &mask));
}

void HostDisplay::drop(Window window)
{
    // Sends nothing: the display discards the selections along with the window.
    watches.erase(window);
    selected.erase(window);
}

//==============================================================================
std::optional<HostDisplay::Tree> HostDisplay::tree(Window window)
{
    if (!isOpen())
        return std::nullopt;
    // With null for the error, libxcb discards it, and a null reply is the sign of failure.
    const Owned<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection->c, xcb_query_tree(connection->c, window), nullptr));
    takeQueued();
    if (reply == nullptr)
        return std::nullopt;
    Tree tree;
    tree.parent = reply->parent;
    tree.root = reply->root;
    // The list lies inside the reply, so it is copied before the reply is freed.
    const auto* children = xcb_query_tree_children(reply.get());
    tree.children.assign(children, children + xcb_query_tree_children_length(reply.get()));
    return tree;
}

std::uint32_t HostDisplay::atom(const char* name)
{
    // An atom keeps its number while the display server runs, so each name is asked for once. A
    // failure is not stored and is asked again.
    if (const auto found = atoms.find(name); found != atoms.end())
        return found->second;
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection->c,
        xcb_intern_atom(connection->c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    return atoms[name] = reply->atom;
}

std::optional<bool> HostDisplay::hasProperty(Window window, const char* name)
{
    if (!isOpen())
        return std::nullopt;
    const auto property = atom(name);
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    // Length 0 fetches no value, only the type, which is none when the window lacks the property.
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection->c,
        xcb_get_property(connection->c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    takeQueued();
    if (reply == nullptr)
        return std::nullopt;
    return reply->type != XCB_ATOM_NONE;
}

std::optional<juce::Rectangle<int>> HostDisplay::geometry(Window window)
{
    if (!isOpen())
        return std::nullopt;
    const Owned<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection->c, xcb_get_geometry(connection->c, window), nullptr));
    takeQueued();
    if (reply == nullptr)
        return std::nullopt;
    return juce::Rectangle<int>(reply->x, reply->y, reply->width, reply->height);
}

std::optional<juce::Rectangle<int>> HostDisplay::onScreen(Window window)
{
    if (!isOpen())
        return std::nullopt;
    // Both asked before either answer is read: one round trip.
    const auto sizeAsked = xcb_get_geometry(connection->c, window);
    // Takes the window's own corner (0, 0) into the root's coordinates, however deeply the window
    // is nested.
    const auto placeAsked = xcb_translate_coordinates(connection->c, window, rootWindow, 0, 0);
    const Owned<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(connection->c, sizeAsked, nullptr));
    const Owned<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(connection->c, placeAsked, nullptr));
    takeQueued();
    if (size == nullptr || place == nullptr)
        return std::nullopt;
    return juce::Rectangle<int>(place->dst_x, place->dst_y, size->width, size->height);
}

std::optional<std::uint32_t> HostDisplay::sizeHintFlags(Window window)
{
    if (!isOpen())
        return std::nullopt;
    // Length 1 means one 32-bit unit, which is the flags field alone.
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection->c,
        xcb_get_property(connection->c, 0, window, wmNormalHints, wmSizeHints, 0, 1), nullptr));
    takeQueued();
    if (reply == nullptr)
        return std::nullopt;
    // A missing property comes back with format 0, and one of another type without a value; both
    // read as no flags.
    if (reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0u;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool HostDisplay::setSizeHints(Window window, const SizeHints& hints)
{
    if (!isOpen())
        return false;
    // flags, x, y, width, height, minimum, maximum, increments, aspects, base, gravity.
    std::uint32_t fields[sizeHintFields]{};
    // Fields 9 to 14 (increments, aspects) and 17 (gravity) stay 0, and their flags are not set,
    // so they do not count. The property is replaced as a whole, so earlier hints do not survive.
    const auto put = [&](std::size_t at, int value) { fields[at] = static_cast<std::uint32_t>(value); };
    fields[0] = userPositionFlag | userSizeFlag | minimumSizeFlag | maximumSizeFlag | baseSizeFlag;
    put(1, hints.place.getX());
    put(2, hints.place.getY());
    put(3, hints.place.getWidth());
    put(4, hints.place.getHeight());
    put(5, hints.minimum.x);
    put(6, hints.minimum.y);
    put(7, hints.maximum.x);
    put(8, hints.maximum.y);
    put(15, hints.base.x);
    put(16, hints.base.y);
    // Checked: on the display, not merely sent, when this returns.
    const auto ok = connection->done(xcb_change_property_checked(connection->c, XCB_PROP_MODE_REPLACE, window, wmNormalHints,
        wmSizeHints, 32, sizeHintFields, fields));
    takeQueued();
    return ok;
}

bool HostDisplay::resize(Window window, juce::Point<int> size)
{
    // X refuses a size of 0, and a negative number would turn into a huge unsigned one.
    if (!isOpen() || size.x < 1 || size.y < 1)
        return false;
    // The values must stand in the order of the mask's bits, width before height.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y)};
    const auto ok = connection->done(
        xcb_configure_window_checked(connection->c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values));
    takeQueued();
    return ok;
}

bool HostDisplay::raise(Window window)
{
    if (!isOpen())
        return false;
    // Without a sibling named, this means above all of them.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    const auto ok = connection->done(xcb_configure_window_checked(connection->c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    takeQueued();
    return ok;
}

//==============================================================================
namespace {
HostDisplay::Event eventFrom(const xcb_generic_event_t& generic)
{
    using Kind = HostDisplay::Event::Kind;
    HostDisplay::Event event;
    // The top bit marks an event another client sent, as window managers do with configure events:
    // 150 & 0x7f is 22, XCB_CONFIGURE_NOTIFY.
    switch (generic.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        // In these structure events `event` is the window the selection was made on: the window
        // itself for `structure`, its parent for `children`.
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(generic);
        event = {Kind::configured, e.event, e.window, 0};
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(generic);
        event = {Kind::destroyed, e.event, e.window, 0};
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(generic);
        event = {Kind::unmapped, e.event, e.window, 0};
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(generic);
        event = {Kind::mapped, e.event, e.window, 0};
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(generic);
        event = {Kind::reparented, e.event, e.window, 0};
        break;
    }
    case XCB_CREATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(generic);
        // A create event names only the parent, which is the window watched.
        event = {Kind::created, e.parent, e.window, 0};
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(generic);
        event = {Kind::propertyChanged, e.window, e.window, e.atom};
        break;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_gravity_notify_event_t&>(generic);
        event = {Kind::other, e.event, e.window, 0};
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_circulate_notify_event_t&>(generic);
        // Circulating changes the stacking order, so it is told as a configure.
        event = {Kind::configured, e.event, e.window, 0};
        break;
    }
    default:
        // (An error comes only for a request sent unchecked, and none is.)
        break;
    }
    // An unhandled type leaves `watched` at 0, by which both readers know to skip it.
    return event;
}
} // namespace

void HostDisplay::readAndHandOn()
{
    // Checked again before each read, as the connection can break while it is being emptied.
    while (auto* generic = connection->works() ? xcb_poll_for_event(connection->c) : nullptr) {
        const Owned<xcb_generic_event_t> owned(generic);
        if (const auto event = eventFrom(*generic); event.watched != 0)
            taken.push_back(event);
    }
    // A connection the display closed stays readable for good: it is read no more.
    if (!connection->works() && socket >= 0) {
        juce::LinuxEventLoop::unregisterFdCallback(socket);
        socket = -1;
    }
    // Also hands on what takeQueued left earlier, so those events keep their place ahead of the
    // new ones.
    handOn();
}

void HostDisplay::takeQueued()
{
    if (!connection->works())
        return;
    auto any = false;
    // Looks only at what is already in memory. Those bytes have left the socket, so the message
    // loop would not wake for them; hence the async update below.
    while (auto* generic = xcb_poll_for_queued_event(connection->c)) {
        const Owned<xcb_generic_event_t> owned(generic);
        if (const auto event = eventFrom(*generic); event.watched != 0) {
            taken.push_back(event);
            any = true;
        }
    }
    // Not now: the caller may be handling an event itself.
    if (any)
        triggerAsyncUpdate();
}

void HostDisplay::handleAsyncUpdate() { handOn(); }

void HostDisplay::handOn()
{
    // A listener that asks the display again while it hears of an event
    // takes in more: those are handed on in this loop, in order.
    if (handingOn)
        return;
    // Resets the flag when the loop ends, on whatever path.
    const juce::ScopedValueSetter<bool> busy(handingOn, true);
    while (!taken.empty()) {
        // Copied out, since listeners may add to `taken` during the call.
        const auto event = taken.front();
        taken.pop_front();
        // Gone: never asked about again (the display forgot what was selected on it).
        if (event.kind == Event::Kind::destroyed)
            drop(event.window);
        listeners.call([&](Listener& listener) { listener.hostDisplayEvent(event); });
    }
}
} // namespace Vantide
