// Build settings; the native build sets them, the defaults talk to the
// development login server on 127.0.0.1.
export const loginApiBase: string = import.meta.env.VITE_LOGIN_API_BASE || 'http://127.0.0.1:18731/api'
export const corporateEmailDomain: string = import.meta.env.VITE_CORPORATE_EMAIL_DOMAIN || 'qorin.example'
