// "📂 打开所在文件夹" of a written file.
import { revealInFolder } from './shell'
import { rejectionText } from './rejection'

export async function revealOutput(path: string | null, onError: (text: string) => void): Promise<void> {
  if (path === null) return
  try {
    await revealInFolder(path)
  } catch (e) {
    onError(`打开所在文件夹失败：${rejectionText(e)}`)
  }
}
