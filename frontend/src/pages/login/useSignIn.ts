// The sign-in flow: the form's state, its checks, the code request with its cool-down, and the
// sign-in itself. The page draws this state and calls these actions.
import { computed, ref } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { useCooldown } from '../../composables/useCooldown'
import { messageOf, requestCode as askForCode, verifyCode } from '../../lib/loginApi'
import { checkAccount, checkCode } from '../../lib/loginForm'
import { rejectionText } from '../../lib/rejection'
import { corporateEmailDomain } from '../../lib/settings'
import { toastErr, toastOk } from '../../lib/toast'
import { useAuthStore } from '../../stores/auth'

const COOLDOWN_SECONDS = 120

function nonEmpty(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number') return String(value)
  return ''
}

export function useSignIn() {
  const auth = useAuthStore()
  const route = useRoute()
  const router = useRouter()

  const account = ref(auth.lastKeywords())
  const code = ref('')
  const accountError = ref('')
  const codeError = ref('')
  const loginError = ref('')
  const signingIn = ref(false)
  const sendingCode = ref(false)
  const cooldown = useCooldown()
  const coolingDown = computed(() => cooldown.seconds.value > 0)

  const codeButtonText = computed(() => {
    if (sendingCode.value) return '发送中…'
    if (coolingDown.value) return `${cooldown.seconds.value} 秒后重新获取`
    return '获取验证码'
  })

  function validAccount(): string | null {
    const check = checkAccount(account.value, corporateEmailDomain)
    accountError.value = check.ok ? '' : check.error
    return check.ok ? check.value : null
  }

  function validCode(): string | null {
    const check = checkCode(code.value)
    codeError.value = check.ok ? '' : check.error
    return check.ok ? check.value : null
  }

  async function requestCode(): Promise<void> {
    if (sendingCode.value) return
    if (coolingDown.value) {
      toastErr('验证码已发送，请稍后再试')
      return
    }
    const keywords = validAccount()
    if (keywords === null) return
    sendingCode.value = true
    try {
      const answer = await askForCode(keywords)
      if (answer?.code === 200) {
        toastOk('验证码已发送到企业微信')
        cooldown.start(COOLDOWN_SECONDS)
      } else {
        toastErr(messageOf(answer) || '验证码发送失败，请重试')
      }
    } catch (e) {
      toastErr(rejectionText(e) || '验证码发送失败，请重试')
    } finally {
      sendingCode.value = false
    }
  }

  async function signIn(): Promise<void> {
    if (signingIn.value) return
    const keywords = validAccount()
    const verify = validCode()
    if (keywords === null || verify === null) return
    loginError.value = ''
    signingIn.value = true
    try {
      const answer = await verifyCode(keywords, verify)
      const data = answer?.data
      const jwt = data && typeof data === 'object' ? nonEmpty(data.jwt_token) : ''
      const token = data && typeof data === 'object' ? nonEmpty(data.token) : ''
      // Without a session token the guard would send the user straight back here.
      if (data && jwt && token) {
        auth.setToken(token, jwt)
        auth.setUser(data, keywords)
        const redirect = route.query.redirect
        await router.push(typeof redirect === 'string' && redirect.startsWith('/') ? redirect : '/')
      } else {
        loginError.value = messageOf(answer) || '登录失败：未收到有效的认证令牌'
      }
    } catch (e) {
      loginError.value = rejectionText(e) || '登录失败，请检查手机号和验证码'
    } finally {
      signingIn.value = false
    }
  }

  return {
    account,
    code,
    accountError,
    codeError,
    loginError,
    signingIn,
    coolingDown,
    sendingCode,
    codeButtonText,
    requestCode,
    signIn,
    /** Typing in an input clears that input's error. */
    accountTyped: () => (accountError.value = ''),
    codeTyped: () => (codeError.value = ''),
  }
}
