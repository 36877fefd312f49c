/* The floor of writing files under Wine: what qzo.exe extract does for each file with nothing
 * else (no container, no decompression). Each worker creates a temporary beside the target,
 * writes the bytes in 64 KiB pieces, closes it and moves it over the target's name.
 * Usage: wine_file_floor.exe DIR FILES BYTES THREADS */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static wchar_t dir[1024];
static int files, threads;
static DWORD bytes;
static char* data;
static volatile LONG failed;

static DWORD WINAPI Work(LPVOID arg) {
  for (int i = (int)(INT_PTR)arg; i < files && !failed; i += threads) {
    wchar_t temporary[1100], target[1100];
    swprintf(temporary, 1100, L"%ls\\zov%05d.tmp", dir, i);
    swprintf(target, 1100, L"%ls\\file%05d.dll", dir, i);
    HANDLE h = CreateFileW(temporary, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, NULL,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
      InterlockedExchange(&failed, 1);
      break;
    }
    for (DWORD done = 0; done < bytes;) {
      DWORD n = bytes - done > 65536 ? 65536 : bytes - done, put = 0;
      if (!WriteFile(h, data + done, n, &put, NULL)) InterlockedExchange(&failed, 1);
      done += n;
    }
    CloseHandle(h);
    if (!MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      InterlockedExchange(&failed, 1);
  }
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  wcsncpy(dir, argv[1], 1023);
  files = _wtoi(argv[2]);
  bytes = (DWORD)_wtoi(argv[3]);
  threads = _wtoi(argv[4]);
  if (threads < 1 || threads > 64 || files < 0) return 2;
  data = malloc(bytes ? bytes : 1);
  if (!data) return 2;
  for (DWORD i = 0; i < bytes; ++i) data[i] = (char)(i * 7);
  CreateDirectoryW(dir, NULL);
  HANDLE workers[64];
  for (int t = 0; t < threads; ++t)
    if (!(workers[t] = CreateThread(NULL, 0, Work, (LPVOID)(INT_PTR)t, 0, NULL))) return 2;
  WaitForMultipleObjects((DWORD)threads, workers, TRUE, INFINITE);
  if (failed) fprintf(stderr, "wine_file_floor: a file could not be written\n");
  return failed ? 1 : 0;
}
