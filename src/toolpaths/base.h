#pragma once
// The abstract toolpath: a shape to machine and the G-code settings, turned into
// one complete milling program from the point list that a concrete toolpath
// generates.
#include <memory>
#include <string>

#include "gcode/generator.h"
#include "gcode/path_points.h"
#include "geometry/geos_geometry.h"

namespace ormavex {

/// Base of every toolpath: holds the geometry and the shared settings, renders
/// the points of `generate_path` as a program and saves it.
class BaseToolpath {
public:
    /// Stores `geometry` unchanged (a null geometry is allowed) and `settings`, or
    /// a new record with every default when `settings` is null; the record is
    /// shared with the caller and with every generator, never copied.
    explicit BaseToolpath(Geometry geometry, std::shared_ptr<GCodeSettings> settings = nullptr);
    virtual ~BaseToolpath() = default;

    BaseToolpath(const BaseToolpath&) = delete;
    BaseToolpath& operator=(const BaseToolpath&) = delete;

    /// The whole point list of the toolpath, computed afresh at every call.
    virtual PathPoints generate_path() = 0;

    /// The name of the concrete class ("OutlineToolpath", "PocketToolpath", ...),
    /// written as the program's first comment.
    virtual std::string toolpath_name() const = 0;

    /// The complete program as text: a new generator, the header with the class
    /// name, the path, the footer and the closing "; Bounds:" line.
    std::string generate_gcode();

    /// Renders the program, removes its comments when `settings->include_comments`
    /// is off, and writes the whole text to `filename` (through a temporary file
    /// renamed over it). Nothing is written when rendering fails; a missing folder
    /// raises FileNotFoundError.
    void save_gcode(const std::string& filename);

    /// The shape the concrete toolpath machines, or a null geometry.
    Geometry geometry;
    /// The settings of every rendered program, shared with the caller.
    std::shared_ptr<GCodeSettings> settings;
    /// The writer of the latest rendering; every `generate_gcode` replaces it.
    GCodeGenerator generator;
};

}  // namespace ormavex
