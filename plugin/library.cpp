// The independent-channels plug-in library. Its C entry points are added here as the
// plug-in grows; the export list in exports.txt decides what the dynamic symbol table shows.
