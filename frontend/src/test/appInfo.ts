// The answer of get_app_info with both tools found, for tests that need a working environment.
import type { AppInfo, Marker } from '../lib/shell'

export function appInfo(markers: Marker[] = []): AppInfo {
  return {
    keyword: 'contains-synthetic-performer',
    version: '0.3.0',
    exiftoolOk: true,
    ffmpegOk: true,
    exiftoolVersion: '13.64',
    markers,
  }
}
