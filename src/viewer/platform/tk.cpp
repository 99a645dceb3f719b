/*
 * Wraps a Tcl interpreter with Tk in C++ objects. Calls go out as lists of typed words that become
 * Tcl objects, and come back as UTF-8 text or as a TclError. Callbacks come in through Command,
 * which registers a C++ handler under a generated Tcl name; widgets keep the Commands they create,
 * so a handler lives as long as the handle it was registered on. App owns the interpreter and the
 * timers, and the other classes point to it, so it has to outlive them. During its teardown
 * interp() turns null, which tells Commands and Variables to leave Tcl alone.
 */
#include "viewer/platform/tk.h"

#include <tcl.h>
#include <tk.h>

#include <iostream>
#include <limits>
#include <thread>

namespace ormavex::tk {

namespace {

// Generated names live in this namespace, apart from Tk's own commands and variables.
const char* const NAMESPACE = "::ormavex";

// Tells whether text reads the same in standard UTF-8 and in Tcl's internal form, so that the
// conversion can be skipped. A zero byte fails the test because the two forms write it
// differently.
bool plain_ascii(std::string_view text) {
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == 0 || b >= 0x80) return false;
    }
    return true;
}

// Looked up once and kept for the life of the process.
Tcl_Encoding utf8_encoding() {
    static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

/// Standard UTF-8 to Tcl's internal form (NUL as C0 80, characters beyond the
/// basic plane as surrogate pairs).
Tcl_Obj* new_text_obj(std::string_view text) {
    if (plain_ascii(text)) return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

/// Tcl's internal form back to standard UTF-8.
std::string obj_text(Tcl_Obj* obj) {
    int length = 0;
    // The bytes belong to the object; they are copied into a string before this function returns.
    const char* bytes = Tcl_GetStringFromObj(obj, &length);
    const std::string_view view(bytes, static_cast<std::size_t>(length));
    if (plain_ascii(view)) return std::string(view);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8_encoding(), bytes, length, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::string interp_result(Tcl_Interp* interp) { return obj_text(Tcl_GetObjResult(interp)); }

/// Raises the interpreter's current error result as a TclError and clears it.
[[noreturn]] void throw_result(Tcl_Interp* interp) {
    // Copied out first, because the reset discards the result.
    const std::string message = interp_result(interp);
    Tcl_ResetResult(interp);
    throw TclError(message);
}

/// Reads an integer event field; Tk writes "??" for fields an event lacks.
int event_int(const std::string& text) {
    try {
        std::size_t used = 0;
        const int v = std::stoi(text, &used);
        return v;
    } catch (const std::exception&) {
        return 0;
    }
}

/// Thrown by an event handler that asks for a Tcl "break", which stops later binding tags.
struct StopEvent {};

// Tcl holds this record through a raw pointer and returns it to command_delete when the command
// goes, be it by Command::release or with the interpreter.
struct CommandData {
    App* app;
    CommandHandler handler;
};

// Entry point for Tcl calling C++. Exceptions must not travel through Tcl's C code, so each kind
// is turned into a return code here: StopEvent into a break, the others into a Tcl error carrying
// a message.
int command_trampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* cd = static_cast<CommandData*>(data);
    std::vector<std::string> args;
    args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
    // Word 0 is the command's own name, so the handler's arguments start at word 1.
    for (int i = 1; i < objc; ++i) args.push_back(obj_text(objv[i]));
    try {
        cd->handler(args);
    } catch (const StopEvent&) {
        return TCL_BREAK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, new_text_obj(e.what()));
        return TCL_ERROR;
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception in a callback", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

void command_delete(ClientData data) { delete static_cast<CommandData*>(data); }

}  // namespace

// ---------------------------------------------------------------- Value

Value Value::list(std::vector<Value> items) { return Value(List{std::move(items)}); }

// Returns a new object with no reference held: the caller must take one, or hand it to a list that
// does. Lists are built recursively, so an inner list stays a single element whatever spaces or
// braces its texts contain.
Tcl_Obj* Value::to_obj() const {
    if (const auto* s = std::get_if<std::string>(&v_)) return new_text_obj(*s);
    if (const auto* i = std::get_if<long long>(&v_)) return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(*i));
    if (const auto* d = std::get_if<double>(&v_)) return Tcl_NewDoubleObj(*d);
    const auto& list = std::get<List>(v_);
    Tcl_Obj* obj = Tcl_NewListObj(0, nullptr);
    for (const Value& item : list.items) Tcl_ListObjAppendElement(nullptr, obj, item.to_obj());
    return obj;
}

// ---------------------------------------------------------------- Command

Command::Command(App& app, CommandHandler handler) : app_(&app), name_(app.unique_name("cmd")) {
    // Ownership passes to Tcl with the registration, which is why there is no delete in this
    // class.
    auto* data = new CommandData{&app, std::move(handler)};
    Tcl_CreateObjCommand(app.interp(), name_.c_str(), command_trampoline, data, command_delete);
}

Command::~Command() { release(); }

// The source is emptied so that its destructor does not delete the command now held here. This
// matters whenever a vector of Commands grows.
Command::Command(Command&& other) noexcept : app_(other.app_), name_(std::move(other.name_)) {
    other.app_ = nullptr;
    other.name_.clear();
}

// The command held so far is deleted before the other is taken over; the self test keeps an object
// from deleting its own.
Command& Command::operator=(Command&& other) noexcept {
    if (this != &other) {
        release();
        app_ = other.app_;
        name_ = std::move(other.name_);
        other.app_ = nullptr;
        other.name_.clear();
    }
    return *this;
}

// A null interpreter means that App is shutting down and Tcl removes the commands itself. Clearing
// both fields makes a second call do nothing.
void Command::release() {
    if (app_ != nullptr && !name_.empty() && app_->interp() != nullptr) {
        Tcl_DeleteCommand(app_->interp(), name_.c_str());
    }
    app_ = nullptr;
    name_.clear();
}

// ---------------------------------------------------------------- App

struct App::Timer {
    App* app;
    // The key in App's timer table, by which fire_timer finds and removes its own entry.
    TimerId id;
    Tcl_TimerToken token;
    std::function<void()> fn;
};

namespace {
// A local static, created on first use, so it does not depend on the initialisation order of other
// files.
std::unique_ptr<App>& default_app_slot() {
    static std::unique_ptr<App> app;
    return app;
}
}  // namespace

// Starts the interpreter and Tk, then the namespace, then the error callback, in that order
// because each needs the one before.
App::App() {
    static const bool found = [] {
        // Initialises Tcl's encodings and library search paths once per process.
        Tcl_FindExecutable(nullptr);
        return true;
    }();
    (void)found;
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        const std::string message = interp_result(interp_);
        // A constructor that throws gets no destructor call, so the interpreter has to be freed
        // here, after its message has been copied.
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw TclError(message);
    }
    // Must precede the first Command, as Tcl does not create a command in a namespace that does
    // not exist.
    Tcl_CreateNamespace(interp_, NAMESPACE, nullptr, nullptr);
    // Errors of callbacks run by the event loop come here instead of Tk's dialog.
    bgerror_command_ = std::make_unique<Command>(*this, [this](const std::vector<std::string>& args) {
        // Tcl passes the message first and the return options after it; just the message is kept.
        report_background_error(args.empty() ? std::string() : args.front());
    });
    call({"interp", "bgerror", "", bgerror_command_->name()});
}

// The order matters. Timers go first because Tcl holds raw pointers to them, then the error
// command while the interpreter is still set, then the windows, and the interpreter last.
App::~App() {
    for (auto& [id, timer] : timers_) Tcl_DeleteTimerHandler(timer->token);
    timers_.clear();
    bgerror_command_.reset();
    if (interp_ != nullptr) {
        Tcl_Interp* interp = interp_;
        // Destroy the windows while the commands they call still exist.
        Tcl_Obj* destroy[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
        for (Tcl_Obj* o : destroy) Tcl_IncrRefCount(o);
        // The return code is ignored, since the root window may already have been destroyed.
        Tcl_EvalObjv(interp, 2, destroy, TCL_EVAL_GLOBAL);
        for (Tcl_Obj* o : destroy) Tcl_DecrRefCount(o);
        // Cleared before the deletion, so that whatever is released while the interpreter goes
        // down sees null and stays away from it.
        interp_ = nullptr;
        Tcl_DeleteInterp(interp);
    }
}

// Starts Tk on the first call. If that throws, the slot stays empty and the next call tries again.
App& App::default_app() {
    auto& slot = default_app_slot();
    if (!slot) slot = std::make_unique<App>();
    return *slot;
}

bool App::has_default_app() { return static_cast<bool>(default_app_slot()); }

// Runs one Tcl command with each Value as exactly one word. Nothing is parsed as script, so
// spaces, brackets or dollar signs in a file name arrive unchanged.
std::string App::call(const Args& words) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(words.size());
    for (const Value& w : words) {
        Tcl_Obj* o = w.to_obj();
        // A reference is held on each word until the command has finished, since evaluation may
        // take and drop references of its own.
        Tcl_IncrRefCount(o);
        objs.push_back(o);
    }
    const int code = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    // The result is copied and cleared on success and failure alike, so no old result stays in the
    // interpreter when the error is raised.
    std::string result = interp_result(interp_);
    Tcl_ResetResult(interp_);
    if (code == TCL_ERROR) throw TclError(result);
    return result;
}

// Splits by Tcl's list rules: "a {b c}" gives "a" and "b c". Malformed text, such as an unclosed
// brace, raises TclError.
std::vector<std::string> App::split_list(const std::string& list_text) {
    Tcl_Obj* obj = new_text_obj(list_text);
    Tcl_IncrRefCount(obj);
    int count = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp_, obj, &count, &items) != TCL_OK) {
        Tcl_DecrRefCount(obj);
        throw_result(interp_);
    }
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    // The items point into the list object, so they are copied before its reference is dropped.
    for (int i = 0; i < count; ++i) out.push_back(obj_text(items[i]));
    Tcl_DecrRefCount(obj);
    return out;
}

std::vector<std::string> App::call_list(const Args& words) { return split_list(call(words)); }

// The counter only goes up and is shared with the timer ids, so names do not repeat even for
// different stems: "cmd" after a count of 6 gives "::ormavex::cmd7".
std::string App::unique_name(std::string_view stem) {
    return std::string(NAMESPACE) + "::" + std::string(stem) + std::to_string(++counter_);
}

// Called by Tcl from the event loop. The entry is taken out of the table and kept in a local, so
// the callback's captures stay alive while it runs and are freed afterwards, even when it throws.
// Cancelling its own id from inside finds nothing.
void App::fire_timer(void* data) {
    auto* timer = static_cast<Timer*>(data);
    App* app = timer->app;
    auto node = app->timers_.extract(timer->id);
    if (node.empty()) return;
    // The timer leaves the table before it runs, so it may set the next one.
    std::unique_ptr<Timer> owned = std::move(node.mapped());
    try {
        owned->fn();
    } catch (const std::exception& e) {
        app->report_background_error(e.what());
    }
}

// The timer sits on the heap, so the address given to Tcl stays valid when the pointer moves into
// the table. Tcl fires timers from its event loop alone, hence not before the entry is stored. A
// negative delay counts as 0.
TimerId App::after(int ms, std::function<void()> fn) {
    const TimerId id = ++counter_;
    auto timer = std::make_unique<Timer>(Timer{this, id, nullptr, std::move(fn)});
    timer->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, &App::fire_timer, timer.get());
    timers_.emplace(id, std::move(timer));
    return id;
}

// An id that has fired or been cancelled is ignored. Tcl's handler is removed before the record it
// points to is freed.
void App::after_cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    Tcl_DeleteTimerHandler(it->second->token);
    timers_.erase(it);
}

void App::update() { call({"update"}); }

// Handles events until the condition holds or the time is up. The condition is asked first, so one
// that is already true returns without handling any event, and it is asked once more at the
// deadline.
bool App::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Does not block when there is nothing to do; the short sleep keeps the wait from using a
        // full processor while the deadline is still checked.
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

// Returns once the last main window is gone, for instance after "destroy .".
void App::mainloop() { Tk_MainLoop(); }

void App::report_background_error(const std::string& message) {
    background_errors_.push_back(message);
    std::cerr << "Exception in Tk callback\n" << message << "\n";
}

// ---------------------------------------------------------------- TimerSlot

void TimerSlot::set(int ms, std::function<void()> fn) {
    // Drops whatever is pending, so a slot has at most one timer. The callback captures the slot's
    // address: the slot must stay in place while a timer is set, and be cancelled before it goes.
    cancel();
    id_ = app_->after(ms, [this, fn = std::move(fn)] {
        // Cleared before the callback runs, because the callback may set this slot again; clearing
        // it afterwards would lose the new id.
        id_ = 0;
        fn();
    });
}

void TimerSlot::cancel() {
    if (id_ != 0) app_->after_cancel(id_);
    id_ = 0;
}

// ---------------------------------------------------------------- Widget

Widget Widget::create(const Widget& parent, std::string_view type, const Args& options) {
    // Makes the Tk window and returns a handle to it. The name is generated, so siblings cannot
    // clash.
    App& app = parent.app();
    const std::string leaf = app.unique_name("w");
    // unique_name is namespace-qualified; a window path takes only its last word.
    const std::string name = leaf.substr(leaf.rfind(':') + 1);
    // From "::ormavex::w12" the last word "w12" is left, and under a parent ".w3" the path becomes
    // ".w3.w12".
    Widget w(app, parent.child_path(name));
    Args words{std::string(type), w.path()};
    words.insert(words.end(), options.begin(), options.end());
    app.call(words);
    return w;
}

// Tk registers a command named after each window's path, so the path goes first and the given
// words follow as its subcommand and arguments.
std::string Widget::call(const Args& words) const {
    Args all;
    all.reserve(words.size() + 1);
    all.emplace_back(path_);
    all.insert(all.end(), words.begin(), words.end());
    return app_->call(all);
}

std::vector<std::string> Widget::call_list(const Args& words) const { return app_->split_list(call(words)); }

void Widget::configure(const Args& options) const {
    Args words{"configure"};
    words.insert(words.end(), options.begin(), options.end());
    call(words);
}

std::string Widget::cget(std::string_view option) const { return call({"cget", option}); }

void Widget::pack(const Args& options) const {
    Args words{"pack", path_};
    words.insert(words.end(), options.begin(), options.end());
    app_->call(words);
}

// Registers the handler as a Tcl command and binds a script that calls it with nine event fields.
// With add the script is appended to an existing binding of the sequence, otherwise it replaces
// it.
void Widget::bind(std::string_view sequence, EventHandler handler, bool add) {
    Command cmd(*app_, [h = std::move(handler)](const std::vector<std::string>& f) {
        Event e;
        // The positions follow the order of the %-fields in the script below; both must be changed
        // together.
        if (f.size() >= 9) {
            e.x = event_int(f[0]);
            e.y = event_int(f[1]);
            e.delta = event_int(f[2]);
            e.width = event_int(f[3]);
            e.height = event_int(f[4]);
            e.button = event_int(f[5]);
            e.widget = f[6];
            e.keysym = f[7];
            e.state = event_int(f[8]);
        }
        h(e);
        // Thrown after the handler has finished; command_trampoline turns it into a Tcl break.
        if (e.stop) throw StopEvent{};
    });
    // The binding script is built from our own command name and Tk's %-fields,
    // which Tk substitutes as properly quoted list elements.
    const std::string script = (add ? "+" : "") + cmd.name() + " %x %y %D %w %h %b %W %K %s";
    app_->call({"bind", path_, sequence, script});
    // Keeps the command alive with this widget. Were it left to the local, it would be deleted on
    // return while the binding still named it.
    commands_.push_back(std::move(cmd));
}

const std::vector<std::string>& Widget::wheel_sequences() {
    static const std::vector<std::string> sequences = {"<MouseWheel>", "<Button-4>", "<Button-5>"};
    return sequences;
}

// Under X11 the wheel can arrive as presses of buttons 4 and 5. Both are given the delta of one
// notch, +120 or -120, so one handler serves all three sequences.
void Widget::bind_wheel(const EventHandler& handler) {
    /// The delta of one notch, as <MouseWheel> reports it.
    constexpr int NOTCH = 120;
    bind("<MouseWheel>", handler);
    bind("<Button-4>", [handler](Event& e) {
        e.delta = NOTCH;
        handler(e);
    });
    bind("<Button-5>", [handler](Event& e) {
        e.delta = -NOTCH;
        handler(e);
    });
}

std::string Widget::command(std::function<void()> handler) {
    Command cmd(*app_, [h = std::move(handler)](const std::vector<std::string>&) { h(); });
    // Copied before the move, which empties the command's name.
    std::string name = cmd.name();
    commands_.push_back(std::move(cmd));
    return name;
}

// Tk reports 1 until the window has been laid out, so a real size needs the pending events handled
// first.
int Widget::winfo_width() const { return std::stoi(app_->call({"winfo", "width", path_})); }
int Widget::winfo_height() const { return std::stoi(app_->call({"winfo", "height", path_})); }
// Asks Tk anew each time, as the user can close a window while its handle lives on.
bool Widget::exists() const { return app_->call({"winfo", "exists", path_}) == "1"; }
void Widget::destroy() const { app_->call({"destroy", path_}); }

// The root's path is already the separator: its child is ".w1", not "..w1".
std::string Widget::child_path(std::string_view name) const {
    return path_ == "." ? "." + std::string(name) : path_ + "." + std::string(name);
}

// ---------------------------------------------------------------- Variables

Variable::Variable(App& app, std::string_view stem, const Value& initial)
    : app_(&app), name_(app.unique_name(stem)) {
    set(initial);
}

// Skipped once the interpreter is gone, as the variable went with it.
Variable::~Variable() {
    if (app_->interp() != nullptr) Tcl_UnsetVar2(app_->interp(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void Variable::set(const Value& value) const {
    Tcl_Obj* obj = value.to_obj();
    // Holds the value while Tcl stores it and runs any traces; the variable keeps a reference of
    // its own.
    Tcl_IncrRefCount(obj);
    Tcl_Obj* r = Tcl_SetVar2Ex(app_->interp(), name_.c_str(), nullptr, obj, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(obj);
    if (r == nullptr) {
        throw_result(app_->interp());
    }
}

// The returned object is borrowed from the variable, so it is to be read at once, before another
// Tcl call can replace it.
Tcl_Obj* Variable::get_obj() const {
    Tcl_Obj* obj = Tcl_GetVar2Ex(app_->interp(), name_.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (obj == nullptr) {
        throw_result(app_->interp());
    }
    return obj;
}

std::string Variable::get_text() const { return obj_text(get_obj()); }

// Tries a whole number first, without an interpreter so that a failed try leaves no message. A
// linked ttk::scale stores fractions, so the text is then read as a double and cut toward zero:
// "57.9" gives 57.
int IntVar::get() const {
    Tcl_Obj* obj = get_obj();
    int value = 0;
    if (Tcl_GetIntFromObj(nullptr, obj, &value) == TCL_OK) return value;
    double d = 0.0;
    if (Tcl_GetDoubleFromObj(app_->interp(), obj, &d) != TCL_OK) {
        throw_result(app_->interp());
    }
    // Converting a double outside int's range is undefined in C++, so such values are held at the
    // limits: 3e9 gives 2147483647.
    if (!(d > -2147483648.0)) return std::numeric_limits<int>::min();
    if (!(d < 2147483647.0)) return std::numeric_limits<int>::max();
    return static_cast<int>(d);
}

// Accepts Tcl's spellings of a boolean, such as "1", "yes" or "off"; other text raises TclError.
bool BoolVar::get() const {
    int value = 0;
    if (Tcl_GetBooleanFromObj(app_->interp(), get_obj(), &value) != TCL_OK) {
        throw_result(app_->interp());
    }
    return value != 0;
}

// Whole numbers are accepted too; text that is no number raises TclError.
double DoubleVar::get() const {
    double value = 0.0;
    if (Tcl_GetDoubleFromObj(app_->interp(), get_obj(), &value) != TCL_OK) {
        throw_result(app_->interp());
    }
    return value;
}

}  // namespace ormavex::tk
