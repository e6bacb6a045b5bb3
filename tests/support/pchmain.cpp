// The program that the Qt tests' shared precompiled header is made for.
int main()
{
    return 0;
}
