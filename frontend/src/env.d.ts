/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

interface ImportMetaEnv {
  readonly VITE_LOGIN_API_BASE?: string
  readonly VITE_CORPORATE_EMAIL_DOMAIN?: string
}
