// Builds the shared precompiled header; nothing else.
