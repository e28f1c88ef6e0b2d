// The public driver library. Its C entry points are added here as the front end grows;
// the export list in exports.txt decides what the dynamic symbol table shows.
