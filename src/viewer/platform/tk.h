#pragma once
// A thin layer of our own over the Tcl/Tk C API for the viewer windows.
//
// Every command goes to the interpreter as a vector of separate Tcl objects
// (Tcl_EvalObjv): values are never pasted into a script text, so no text a
// user or a file supplies is ever parsed as Tcl. Callbacks are C++ functions
// registered as uniquely named Tcl commands that die with their owner.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/errors.h"

struct Tcl_Interp;
struct Tcl_Obj;

namespace ormavex::tk {

/// An error reported by the Tcl interpreter; the message is the interpreter's result.
class TclError : public RuntimeError {
public:
    explicit TclError(const std::string& message) : RuntimeError(message) {}
    const char* kind() const noexcept override { return "TclError"; }
};

/// One word of a Tcl command: a text, an integer, a double or a nested list.
class Value {
public:
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(int number) : v_(static_cast<long long>(number)) {}
    Value(long number) : v_(static_cast<long long>(number)) {}
    Value(long long number) : v_(number) {}
    Value(std::size_t number) : v_(static_cast<long long>(number)) {}
    Value(double number) : v_(number) {}
    /// A Tcl list whose elements are the given values (each quoted as one element).
    static Value list(std::vector<Value> items);

    /// A new Tcl object holding the value (reference count 0).
    Tcl_Obj* to_obj() const;

private:
    struct List {
        std::vector<Value> items;
    };
    explicit Value(List items) : v_(std::move(items)) {}
    std::variant<std::string, long long, double, List> v_;
};

using Args = std::vector<Value>;

/// The fields of a Tk event that handlers read; fields the event does not carry are 0.
struct Event {
    int x = 0;           ///< pointer x in the widget, pixels
    int y = 0;           ///< pointer y in the widget, pixels
    int delta = 0;       ///< wheel delta (positive: away from the user)
    int width = 0;       ///< new width of a <Configure> event
    int height = 0;      ///< new height of a <Configure> event
    int button = 0;      ///< mouse button number
    std::string widget;  ///< path of the widget that received the event
    std::string keysym;  ///< key symbol of a key event
    int state = 0;       ///< modifier state bits
    /// Set by a handler to stop the event from reaching later binding tags.
    bool stop = false;
};

using EventHandler = std::function<void(Event&)>;
/// Callback of a Tcl command: receives the words after the command name.
using CommandHandler = std::function<void(const std::vector<std::string>& args)>;

class App;

/// A Tcl command bound to a C++ function; the command is deleted with this object.
class Command {
public:
    Command() = default;
    Command(App& app, CommandHandler handler);
    ~Command();
    Command(Command&& other) noexcept;
    Command& operator=(Command&& other) noexcept;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// The fully qualified command name, to be used as a -command option value.
    const std::string& name() const { return name_; }

private:
    void release();
    App* app_ = nullptr;
    std::string name_;
};

/// Handle of a pending one-shot timer; 0 is no timer.
using TimerId = std::uint64_t;

/// A Tcl interpreter with Tk loaded: the application, its root window "." and
/// the event loop. One thread only.
class App {
public:
    /// Creates the interpreter and loads Tk on the display of $DISPLAY.
    /// Raises TclError when Tk cannot start (no display, for example).
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// The application that widgets without a parent use, created on first use.
    static App& default_app();
    /// True once default_app() has created its application.
    static bool has_default_app();

    Tcl_Interp* interp() const { return interp_; }

    /// Runs one command made of the given words; returns its result text.
    std::string call(const Args& words);
    /// As call(), the result split as a Tcl list.
    std::vector<std::string> call_list(const Args& words);
    /// Splits a Tcl list text into its elements.
    std::vector<std::string> split_list(const std::string& list_text);

    /// A name no other widget, variable or command of this application uses.
    std::string unique_name(std::string_view stem);

    /// Runs `fn` once after `ms` milliseconds of the event loop; returns its handle.
    TimerId after(int ms, std::function<void()> fn);
    /// Cancels a pending timer; a timer that already ran or 0 is ignored.
    void after_cancel(TimerId id);
    /// Number of timers set and not yet run or cancelled.
    std::size_t pending_timers() const { return timers_.size(); }

    /// Processes every pending event, idle task included ("update").
    void update();
    /// Processes events until `done` returns true or `timeout` passes; returns `done()`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    /// Runs the event loop until the last window is closed.
    void mainloop();

    /// Errors raised in callbacks while the event loop ran (each also printed on
    /// std::cerr); tests read and clear them.
    std::vector<std::string>& background_errors() { return background_errors_; }

    // Used by Command and the trampolines.
    void report_background_error(const std::string& message);

private:
    friend class Command;
    struct Timer;
    static void fire_timer(void* data);

    Tcl_Interp* interp_ = nullptr;
    std::uint64_t counter_ = 0;
    std::map<TimerId, std::unique_ptr<Timer>> timers_;
    std::vector<std::string> background_errors_;
    std::unique_ptr<Command> bgerror_command_;
};

/// The one pending step of an object's timer chain (a playback, for example).
/// Setting it replaces the step still pending, so a chain never runs twice over;
/// it is cancelled when it goes, so a step never calls into an object that is gone.
class TimerSlot {
public:
    explicit TimerSlot(App& app) : app_(&app) {}
    ~TimerSlot() { cancel(); }
    TimerSlot(const TimerSlot&) = delete;
    TimerSlot& operator=(const TimerSlot&) = delete;

    /// Runs `fn` once after `ms` milliseconds of the event loop, in place of the
    /// step pending in this slot. The slot is empty again when `fn` starts.
    void set(int ms, std::function<void()> fn);
    /// Cancels the pending step, if any.
    void cancel();
    /// True while a step waits to run.
    bool pending() const { return id_ != 0; }

private:
    App* app_;
    TimerId id_ = 0;
};

/// A Tk window known by its path; owns the callbacks it binds. Destroying this
/// object does not destroy the Tk window (destroy() does).
class Widget {
public:
    Widget() = default;
    Widget(App& app, std::string path) : app_(&app), path_(std::move(path)) {}
    Widget(Widget&&) noexcept = default;
    Widget& operator=(Widget&&) noexcept = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    virtual ~Widget() = default;

    /// Creates a widget of Tk class command `type` ("canvas", "ttk::button", ...)
    /// as a child of `parent`, with the given options.
    static Widget create(const Widget& parent, std::string_view type, const Args& options = {});

    App& app() const { return *app_; }
    const std::string& path() const { return path_; }

    /// Runs the widget command: path followed by the given words.
    std::string call(const Args& words) const;
    std::vector<std::string> call_list(const Args& words) const;
    void configure(const Args& options) const;
    std::string cget(std::string_view option) const;

    /// Geometry managers: pack with options.
    void pack(const Args& options = {}) const;

    /// Binds `sequence` ("<Button-1>") to `handler`, replacing an earlier binding
    /// of the same sequence on this widget, or running after it when `add` is true.
    /// A Widget made for a binding tag ("all", a class name) binds that tag.
    void bind(std::string_view sequence, EventHandler handler, bool add = false);
    /// Binds the mouse wheel to `handler`: <MouseWheel> with its own delta, and
    /// the buttons 4 and 5 as which X11 delivers wheel turns, each as one notch
    /// (delta +120 away from the user, -120 toward).
    void bind_wheel(const EventHandler& handler);
    /// The event sequences that bind_wheel binds.
    static const std::vector<std::string>& wheel_sequences();
    /// Registers a command for this widget's options (-command), kept alive with it.
    std::string command(std::function<void()> handler);

    int winfo_width() const;
    int winfo_height() const;
    bool exists() const;
    void destroy() const;

    /// Path of a child named `name` ("." + name under the root).
    std::string child_path(std::string_view name) const;

private:
    App* app_ = nullptr;
    std::string path_;
    std::vector<Command> commands_;
};

/// A Tcl global variable (in ::ormavex) that controls bind to through
/// -variable; unset when this object goes.
class Variable {
public:
    Variable(App& app, std::string_view stem, const Value& initial);
    ~Variable();
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    const std::string& name() const { return name_; }
    std::string get_text() const;
    void set(const Value& value) const;

protected:
    Tcl_Obj* get_obj() const;
    App* app_;
    std::string name_;
};

/// Integer variable; a value that is a float (as a scale writes it) is truncated.
class IntVar : public Variable {
public:
    explicit IntVar(App& app, int initial = 0) : Variable(app, "int", initial) {}
    int get() const;
};

/// Boolean variable ("1"/"0", or any Tcl boolean text).
class BoolVar : public Variable {
public:
    explicit BoolVar(App& app, bool initial = false) : Variable(app, "bool", initial ? 1 : 0) {}
    bool get() const;
    void set(bool value) const { Variable::set(value ? 1 : 0); }
};

/// Double variable.
class DoubleVar : public Variable {
public:
    explicit DoubleVar(App& app, double initial = 0.0) : Variable(app, "double", initial) {}
    double get() const;
};

/// Text variable.
class StringVar : public Variable {
public:
    explicit StringVar(App& app, const std::string& initial = "") : Variable(app, "str", initial) {}
    std::string get() const { return get_text(); }
};

}  // namespace ormavex::tk
