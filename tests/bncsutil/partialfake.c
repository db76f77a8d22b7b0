/* Exports only the version call, as an old library might. */
int bncsutil_getVersionString(char* out12) {
    const char text[] = "1.2.0";
    for (int i = 0; i < 6; ++i)
        out12[i] = text[i];
    return 5;
}
