// The shared precompiled headers are built as part of a target; this file is that target's
// only source.
