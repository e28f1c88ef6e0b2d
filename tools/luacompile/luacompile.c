/* Build-time helper: compiles Lua scripts into Lua 5.1 bytecode with the same Lua library the
 * product links, so that translator states load precompiled chunks instead of parsing text.
 * Usage: luacompile <chunk name> <input.lua> <output.luac>
 * The chunk name is what error messages and tracebacks show for the script. */
#include <lauxlib.h>
#include <lua.h>
#include <stdio.h>
#include <stdlib.h>

static int writer(lua_State* L, const void* bytes, size_t size, void* data) {
    (void)L;
    return fwrite(bytes, 1, size, (FILE*)data) == size ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <chunk name> <input.lua> <output.luac>\n", argv[0]);
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    if (in == NULL) {
        perror(argv[2]);
        return 1;
    }
    size_t capacity = 1 << 16;
    size_t length = 0;
    char* text = malloc(capacity);
    size_t got;
    while (text != NULL && (got = fread(text + length, 1, capacity - length, in)) > 0) {
        length += got;
        if (length == capacity) {
            char* grown = realloc(text, capacity * 2);
            if (grown == NULL) {
                free(text);
            }
            text = grown;
            capacity *= 2;
        }
    }
    fclose(in);
    if (text == NULL) {
        fprintf(stderr, "%s: out of memory\n", argv[2]);
        return 1;
    }
    lua_State* L = luaL_newstate();
    if (L == NULL || luaL_loadbuffer(L, text, length, argv[1]) != 0) {
        fprintf(stderr, "%s: %s\n", argv[2], L != NULL ? lua_tostring(L, -1) : "no Lua state");
        free(text);
        return 1;
    }
    free(text);
    FILE* out = fopen(argv[3], "wb");
    if (out == NULL) {
        perror(argv[3]);
        lua_close(L);
        return 1;
    }
    const int failed = lua_dump(L, writer, out) != 0;
    lua_close(L);
    if (fclose(out) != 0 || failed) {
        fprintf(stderr, "%s: could not write the bytecode\n", argv[3]);
        remove(argv[3]);
        return 1;
    }
    return 0;
}
